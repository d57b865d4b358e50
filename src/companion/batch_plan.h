#pragma once

#include <filesystem>
#include <vector>

namespace tavrelon {

// What a job makes: a workbook drawing a picture, or a PNG picture drawn back from a workbook.
enum class JobKind { picture_to_workbook, workbook_to_picture };

// One file to convert and the file it becomes, the source as the user named it.
struct Job {
    std::filesystem::path source;
    std::filesystem::path target;
    JobKind kind = JobKind::picture_to_workbook;
    // Whether the user named the target with -o, rather than its name being made from the
    // source's: only such a target may replace a picture that is already there.
    bool named = false;
};

// Whether `-o` names a folder: it ends in a separator ("/", on Windows also "\") or is a folder
// already.
bool names_folder(const std::filesystem::path& output);

// Where each source's result goes: beside the source (its path with the extension replaced by
// ".xlsx" for a picture, ".png" for a workbook) when `output` is empty, into the folder `output`
// names, or, for a single source, to the file it names. A source is a workbook by its content
// (file_content); one whose content is neither a workbook's container nor a picture's (an
// empty file, a text, a file that is missing) by its name, .xlsx or .xlsm; anything else is a
// picture. Throws Error for an `output` that does not fit: a
// folder that does not exist, or a file for several sources.
std::vector<Job> plan(const std::vector<std::filesystem::path>& sources,
                      const std::filesystem::path& output);

// Throws Error if two jobs would write one file, or a job's target is another job's source (it
// would be replaced before it is read), whatever spelling, link or, on Windows, case leads
// there: nothing is converted then.
void refuse_clashes(const std::vector<Job>& jobs);

}  // namespace tavrelon
