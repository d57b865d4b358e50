#include "container_kind.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/file_handle.h"
#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

namespace {

constexpr std::uint8_t compound_signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// A compound file's directory entries are 128 bytes and lie on 128-byte boundaries after its
// 512-byte header (sectors are 512 or 4096 bytes): a UTF-16 name of up to 31 characters, its
// length in bytes with the terminating zero at byte 64, the object's type at byte 66.
constexpr std::size_t entry_size = 128;
constexpr std::uint8_t stream_type = 2;

enum class Start { zip, compound_file, other };

Start start_of(std::span<const std::uint8_t> start) {
    if (start.size() < sizeof compound_signature) {
        return Start::other;
    }
    // A local file header, or the end record of an empty archive.
    if (start[0] == 'P' && start[1] == 'K' &&
        ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6))) {
        return Start::zip;
    }
    if (std::memcmp(start.data(), compound_signature, sizeof compound_signature) == 0) {
        return Start::compound_file;
    }
    return Start::other;
}

// Whether the 128 bytes are the directory entry of a stream named `name` (ASCII).
bool is_stream(const std::uint8_t* entry, std::string_view name) {
    const unsigned name_bytes = entry[64] | entry[65] << 8;
    if (entry[66] != stream_type || name_bytes != (name.size() + 1) * 2) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (entry[2 * i] != static_cast<std::uint8_t>(name[i]) || entry[2 * i + 1] != 0) {
            return false;
        }
    }
    return entry[2 * name.size()] == 0 && entry[2 * name.size() + 1] == 0;
}

}  // namespace

bool starts_as_container(std::span<const std::uint8_t> start) {
    return start_of(start) != Start::other;
}

ContainerKind container_kind(std::FILE* file) {
    switch (start_of(read_start(file, sizeof compound_signature))) {
        case Start::zip:
            return ContainerKind::zip;
        case Start::other:
            return ContainerKind::other;
        case Start::compound_file:
            break;
    }
    // The directory may lie anywhere in the file; every place an entry can be is looked at.
    bool encrypted = false;
    bool workbook = false;
    std::vector<std::uint8_t> entries(entry_size * 512);
    if (!seek_file(file, 512, SEEK_SET)) {
        return ContainerKind::other_compound_file;
    }
    for (;;) {
        const std::size_t count = std::fread(entries.data(), 1, entries.size(), file);
        for (std::size_t at = 0; at + entry_size <= count; at += entry_size) {
            const std::uint8_t* entry = entries.data() + at;
            encrypted = encrypted || is_stream(entry, "EncryptedPackage");
            workbook = workbook || is_stream(entry, "Workbook") || is_stream(entry, "Book");
        }
        if (count < entries.size()) {
            break;
        }
    }
    if (encrypted) {
        return ContainerKind::encrypted_workbook;
    }
    return workbook ? ContainerKind::old_workbook : ContainerKind::other_compound_file;
}

bool holds_workbook(const std::filesystem::path& path) {
    FilePtr file = open_file(path, "rb");
    if (!file) {
        return false;
    }
    switch (container_kind(file.get())) {
        case ContainerKind::old_workbook:
            return true;
        case ContainerKind::encrypted_workbook:
        case ContainerKind::other_compound_file:
        case ContainerKind::other:
            return false;
        case ContainerKind::zip:
            break;
    }
    try {
        if (!seek_file(file.get(), 0, SEEK_SET)) {
            return false;
        }
        ZipReader zip(std::move(file), "");
        return zip.has("xl/workbook.xml") || zip.has("xl/workbook.bin");
    } catch (const Error&) {
        return false;
    }
}

}  // namespace tavrelon::xlsx_reading
