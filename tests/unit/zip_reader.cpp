#include "zip_reader.h"

#include <unzip.h>
#ifdef _WIN32
#include <iowin32.h>
#endif

#include <stdexcept>

namespace tavrelon::testing {

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
#ifdef _WIN32
    // The wide-character file functions, so that Chinese names open too.
    zlib_filefunc64_def functions{};
    fill_win32_filefunc64W(&functions);
    unzFile zip = unzOpen2_64(path.c_str(), &functions);
#else
    unzFile zip = unzOpen64(path.c_str());
#endif
    if (zip == nullptr) {
        throw std::runtime_error("not a zip archive: " + path.string());
    }
    std::vector<ZipEntry> entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[512];
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        ZipEntry entry;
        entry.name = name;
        entry.text.resize(info.uncompressed_size);
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            throw std::runtime_error("cannot open entry " + entry.name);
        }
        char extra[64];
        const int extra_size = unzGetLocalExtrafield(zip, extra, sizeof extra);
        entry.zip64 = extra_size >= 4 && extra[0] == 1 && extra[1] == 0;
        const int read =
            unzReadCurrentFile(zip, entry.text.data(), static_cast<unsigned>(entry.text.size()));
        // Closing checks the CRC against the data read.
        const int closed = unzCloseCurrentFile(zip);
        if (read != static_cast<int>(entry.text.size()) || closed != UNZ_OK) {
            throw std::runtime_error("damaged entry " + entry.name);
        }
        entries.push_back(std::move(entry));
    }
    unzClose(zip);
    return entries;
}

std::string zip_part(const std::filesystem::path& path, const std::string& name) {
    for (ZipEntry& entry : read_zip(path)) {
        if (entry.name == name) {
            return std::move(entry.text);
        }
    }
    return {};
}

}  // namespace tavrelon::testing
