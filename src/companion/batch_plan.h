#pragma once

#include <string>
#include <vector>

namespace tavrelon {

// A picture and the workbook it becomes, both as the user's UTF-8 text.
struct Job {
    std::string picture;
    std::string workbook;
};

// Whether `-o` names a folder: it ends in a separator ("/", on Windows also "\") or is a folder
// already.
bool names_folder(const std::string& output);

// Where each picture's workbook goes: beside the picture (its path with the extension replaced
// by ".xlsx") when `output` is empty, into the folder `output` names, or, for a single picture,
// to the file it names. Throws Error for an `output` that does not fit: a folder that does not
// exist, or a file for several pictures.
std::vector<Job> plan(const std::vector<std::string>& pictures, const std::string& output);

// Throws Error if two jobs would write one workbook, or a job's workbook is another job's
// picture (it would be replaced before it is read), whatever spelling, link or, on Windows,
// case leads there: nothing is converted then.
void refuse_clashes(const std::vector<Job>& jobs);

}  // namespace tavrelon
