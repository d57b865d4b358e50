#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/file_handle.h"

namespace tavrelon::xlsx {

// A zip archive written through minizip to a file we open ourselves, so that Unicode paths work
// on Windows. Entries take data that is already deflated (see deflate_pieces.h).
class ZipWriter {
  public:
    // Creates the file as a new temporary file (create_temporary_file: only where nothing is
    // yet, private until it is moved into place). Throws Error with `describe` as the failing
    // file's name, also when something already has the name.
    ZipWriter(const std::filesystem::path& path, const std::string& describe);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry of raw deflate data; `zip64` reserves the Zip64 fields for an entry that
    // may pass 4 GiB.
    void open_entry(const std::string& name, bool zip64);
    void write_raw(std::span<const std::uint8_t> data);
    void close_entry(std::uint64_t uncompressed_size, std::uint32_t crc);

    // Writes the central directory and makes the file durable on disk.
    void close();

  private:
    [[noreturn]] void fail(int error_number);

    FilePtr file_;
    std::string describe_;
    void* zip_ = nullptr;
};

}  // namespace tavrelon::xlsx
