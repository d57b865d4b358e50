#pragma once

// What file_replace.cpp shares with the system-specific halves, file_replace_posix.cpp and
// file_replace_windows.cpp; not for other callers.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "file_handle.h"

namespace tavrelon {

// The temporary files this process has named and not yet moved into place, and the turn that
// creating, listing, moving and the interrupt's removal take. One list for the process, not
// one per workbook: an interrupt ends the whole process, and what reacts to it (a signal
// watcher, a console handler) cannot be handed a list.
struct TemporaryFiles {
    std::mutex turn;
    std::set<std::filesystem::path> paths;

    static TemporaryFiles& of_process();
};

// Throws write_failure(describe, reason).
[[noreturn]] void cannot_write(const std::string& describe, const std::string& reason);

// The system's number for this process, for temporary names.
unsigned long process_id();

// Creates a new file at `path`, opened for reading and writing, that no one but its owner can
// read (POSIX) or that is hidden (Windows), unless something, even a dangling link, already has
// the name. Null on failure, with errno set; nothing is left behind then.
FilePtr create_private_file(const std::filesystem::path& path);

// Creates a private file at `path` as create_private_file() does and removes it at once:
// 0 if that worked, otherwise the errno value that says why not.
int try_creating(const std::filesystem::path& path);

// `path` in the one case that the file system compares names in: unchanged where case counts.
std::filesystem::path fold_case(const std::filesystem::path& path);

}  // namespace tavrelon
