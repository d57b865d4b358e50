#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace tavrelon::xlsx_reading {

// What holds a file's content, told by its first bytes and, for a compound file, its streams.
enum class ContainerKind {
    zip,                  // a zip archive: an .xlsx, or an .ods or another zip
    encrypted_workbook,   // an OLE compound file with an EncryptedPackage stream
    old_workbook,         // an OLE compound file with a Workbook or Book stream: an .xls
    other_compound_file,  // an OLE compound file holding neither
    other,
};

// Reads the file from its start; its position is left anywhere.
ContainerKind container_kind(std::FILE* file);

// Whether the file is told to hold a workbook of Excel's: a zip archive with a workbook part (an
// .xlsx, .xlsm or .xlsb) or a compound file with a workbook stream (an .xls). An encrypted
// package (Office encrypts every kind of document alike), an archive whose directory cannot be
// read and a file that cannot be opened are not.
bool holds_workbook(const std::filesystem::path& path);

// Whether a file whose first bytes are `start` (8 of them tell) is a zip archive or an OLE
// compound file: the workbook reader's own sniff.
bool starts_as_container(std::span<const std::uint8_t> start);

}  // namespace tavrelon::xlsx_reading
