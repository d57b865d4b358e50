#include "batch_plan.h"

#include <filesystem>
#include <system_error>

#include "error.h"
#include "file_replace.h"
#include "path_text.h"

namespace tavrelon {

bool names_folder(const std::string& output) {
    if (output.ends_with('/')) {
        return true;
    }
#ifdef _WIN32
    if (output.ends_with('\\')) {
        return true;
    }
#endif
    std::error_code error;
    return std::filesystem::is_directory(path_from_utf8(output), error);
}

std::vector<Job> plan(const std::vector<std::string>& pictures, const std::string& output) {
    const bool into_folder = !output.empty() && names_folder(output);
    if (into_folder) {
        std::error_code error;
        if (!std::filesystem::is_directory(path_from_utf8(output), error)) {
            throw Error("输出文件夹“" + output + "”不存在");
        }
    } else if (!output.empty() && pictures.size() > 1) {
        throw Error("有多张图片时，-o 只能是一个已有的文件夹（例如 “" + output +
                    "/”），不能是一个文件");
    }
    std::vector<Job> jobs;
    for (const std::string& picture : pictures) {
        std::string workbook;
        if (into_folder) {
            const std::string name = path_to_utf8(path_from_utf8(picture).filename());
            workbook =
                path_to_utf8(path_from_utf8(output) / path_from_utf8(derived_workbook_path(name)));
        } else {
            workbook = output.empty() ? derived_workbook_path(picture) : output;
        }
        jobs.push_back({picture, std::move(workbook)});
    }
    return jobs;
}

void refuse_clashes(const std::vector<Job>& jobs) {
    std::vector<std::filesystem::path> pictures;
    std::vector<std::filesystem::path> workbooks;
    for (const Job& job : jobs) {
        pictures.push_back(file_identity(path_from_utf8(job.picture)));
        workbooks.push_back(file_identity(path_from_utf8(job.workbook)));
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (j > i && workbooks[j] == workbooks[i]) {
                throw Error("图片“" + jobs[i].picture + "”和“" + jobs[j].picture +
                            "”会写入同一个Excel文件“" + jobs[i].workbook + "”，没有转换任何图片");
            }
            if (j != i && pictures[j] == workbooks[i]) {
                throw Error("图片“" + jobs[i].picture + "”的Excel文件“" + jobs[i].workbook +
                            "”就是要转换的图片“" + jobs[j].picture + "”，没有转换任何图片");
            }
        }
    }
}

}  // namespace tavrelon
