#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace tavrelon::xlsx_reading {

// Receives an entry's inflated bytes a piece at a time, in order.
using ConsumeBytes = std::function<void(std::string_view bytes)>;

// A zip archive read entry by entry as streams, through a FILE* opened by open_file() so that
// Unicode names work on Windows. Every failure is an Error naming the file by `describe`; what
// the archive claims is checked against what it holds, so a lying directory, a wrong size or
// CRC, or an entry inflating past its bound fails as damaged.
class ZipReader {
  public:
    // Takes an open file and reads its directory. Throws Error if it is no zip archive whose
    // directory can be read whole, if its end record is cut short, or if two of its entries
    // have one name (part names are compared without regard to ASCII case): which of them
    // would be read is anybody's guess.
    ZipReader(FilePtr file, std::string describe);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Whether the archive holds an entry of this name, compared without regard to ASCII case,
    // as part names are.
    bool has(std::string_view name);

    // The entry's bytes passed to `consume` in pieces as they inflate. Throws Error if there is
    // no such entry, if it is encrypted or compressed in a way other than deflate, if it claims
    // or inflates to more than `most` bytes, or if its data does not match its size or CRC.
    void read(std::string_view name, std::uint64_t most, const ConsumeBytes& consume);

    // The whole entry as text, for small parts; std::nullopt if there is no such entry.
    std::optional<std::string> text(std::string_view name, std::uint64_t most);

  private:
    // Where an entry's record lies in the directory, as minizip finds it again.
    struct Position {
        std::uint64_t directory_offset;
        std::uint64_t index;
    };

    void check_end_record();
    void index_entries();
    bool locate(std::string_view name);
    [[noreturn]] void damaged(const std::string& reason) const;

    // Closes minizip's handle, also when the constructor fails after opening it.
    struct ZipCloser {
        void operator()(void* zip) const noexcept;
    };

    FilePtr file_;
    std::string describe_;
    std::unique_ptr<void, ZipCloser> zip_;     // minizip's unzFile
    std::map<std::string, Position> entries_;  // by name in lower case
};

}  // namespace tavrelon::xlsx_reading
