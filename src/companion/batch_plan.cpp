#include "batch_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "error.h"
#include "file_content.h"
#include "platform/file_replace.h"
#include "platform/path_text.h"

namespace tavrelon {

namespace {

const char* extension_of(JobKind kind) {
    return kind == JobKind::workbook_to_picture ? ".png" : ".xlsx";
}

// A job's source in messages: "图片“a.png”" or "Excel文件“a.xlsx”".
std::string source_text(const Job& job) {
    return (job.kind == JobKind::workbook_to_picture ? "Excel文件" : "图片") +
           quoted_path(job.source);
}

// A job's target in messages: "Excel文件“a.xlsx”" or "图片文件“a.png”".
std::string target_text(const Job& job) {
    return (job.kind == JobKind::workbook_to_picture ? "图片文件" : "Excel文件") +
           quoted_path(job.target);
}

// Whether a source is a workbook: by its content where it tells, else by its name, so that the
// message about a missing, empty or broken file names what the user meant.
bool is_workbook(const std::filesystem::path& path) {
    switch (file_content(path).kind) {
        case FileContent::Kind::workbook:
            return true;
        case FileContent::Kind::picture:
            return false;
        case FileContent::Kind::unreadable:
        case FileContent::Kind::empty:
        case FileContent::Kind::other:
            break;
    }
    std::string extension = path_to_utf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".xlsx" || extension == ".xlsm";
}

// The path with its extension, by the rule for Windows paths, replaced by `extension`.
std::filesystem::path with_extension(const std::filesystem::path& path, const char* extension) {
    std::filesystem::path result = path_root(path);
    result += extension;
    return result;
}

}  // namespace

bool names_folder(const std::filesystem::path& output) {
    // "out/" keeps its separator, and has no file name.
    if (!output.empty() && !output.has_filename()) {
        return true;
    }
    std::error_code error;
    return std::filesystem::is_directory(output, error);
}

std::vector<Job> plan(const std::vector<std::filesystem::path>& sources,
                      const std::filesystem::path& output) {
    const bool into_folder = !output.empty() && names_folder(output);
    if (into_folder) {
        std::error_code error;
        if (!std::filesystem::is_directory(output, error)) {
            throw Error("输出文件夹" + quoted_path(output) + "不存在");
        }
    } else if (!output.empty() && sources.size() > 1) {
        throw Error("有多张图片时，-o 只能是一个已有的文件夹（例如 “" + path_to_utf8(output) +
                    "/”），不能是一个文件");
    }
    std::vector<Job> jobs;
    for (const std::filesystem::path& source : sources) {
        Job job{source, {}, JobKind::picture_to_workbook};
        if (is_workbook(source)) {
            job.kind = JobKind::workbook_to_picture;
        }
        if (into_folder) {
            job.target = output / with_extension(source.filename(), extension_of(job.kind));
        } else if (output.empty()) {
            job.target = with_extension(source, extension_of(job.kind));
        } else {
            job.target = output;
            job.named = true;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void refuse_clashes(const std::vector<Job>& jobs) {
    // By the files they finally mean, in maps: a folder of thousands of pictures is checked in
    // a moment, not pair by pair.
    std::map<std::filesystem::path, std::vector<std::size_t>> sources;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        sources[file_identity(jobs[j].source)].push_back(j);
    }
    std::map<std::filesystem::path, std::size_t> targets;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::filesystem::path target = file_identity(jobs[i].target);
        if (const auto [earlier, first] = targets.emplace(target, i); !first) {
            const Job& one = jobs[earlier->second];
            throw Error(source_text(one) + "和" + quoted_path(jobs[i].source) + "会写入同一个" +
                        target_text(one) + "，没有转换任何图片");
        }
        if (const auto found = sources.find(target); found != sources.end()) {
            for (const std::size_t j : found->second) {
                if (j != i) {
                    throw Error(source_text(jobs[i]) + "的" + target_text(jobs[i]) +
                                "就是要转换的" + source_text(jobs[j]) + "，没有转换任何图片");
                }
            }
        }
    }
}

}  // namespace tavrelon
