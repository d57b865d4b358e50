#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrelon::testing {

// The entries of a zip archive, in the order they are stored, read back with minizip's reader.
struct ZipEntry {
    std::string name;
    std::string text;
    bool zip64 = false;  // the local header carries a Zip64 extra field
};
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

// The text of one entry; empty if there is none.
std::string zip_part(const std::filesystem::path& path, const std::string& name);

}  // namespace tavrelon::testing
