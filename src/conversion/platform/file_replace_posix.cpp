// Replacing a file on POSIX systems: a private temporary file, renamed over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>

#include "file_replace.h"
#include "file_replace_platform.h"

namespace tavrelon {

namespace {

// A new file readable and writable by its owner alone, unless something (a file, a link, even
// a dangling one) already has the name. -1 on failure, with errno set.
int create_private(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// The process's file mode creation mask. /proc tells it without changing it; umask() can only
// read it by setting it, for every thread at once, so it is the fallback.
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            const std::size_t digits = line.find_first_not_of(" \t", 6);
            unsigned mask = 0;
            if (digits != std::string::npos &&
                std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec ==
                    std::errc()) {
                return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

FilePtr create_private_file(const std::filesystem::path& path) {
    const int descriptor = create_private(path);
    if (descriptor < 0) {
        return nullptr;
    }
    FilePtr file(::fdopen(descriptor, "w+b"));
    if (!file) {
        const int error_number = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        errno = error_number;
    }
    return file;
}

int try_creating(const std::filesystem::path& path) {
    const int file = create_private(path);
    if (file < 0) {
        return errno;
    }
    ::close(file);
    ::unlink(path.c_str());
    return 0;
}

std::filesystem::path fold_case(const std::filesystem::path& path) {
    return path;
}

Replacement replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::string& describe) {
    // The new file takes the place of the old one with the old one's permissions and, where we
    // may set it, its owner: a private workbook stays private. A new workbook gets the
    // permissions any new file gets. Until now the file was its owner's alone.
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    const mode_t mode = replacing ? existing.st_mode & 07777 : 0666 & ~process_umask();
    if (::chmod(from.c_str(), mode) != 0) {
        cannot_write(describe, system_error_text(errno));
    }
    if (replacing) {
        [[maybe_unused]] const int ignored =
            ::chown(from.c_str(), existing.st_uid, existing.st_gid);
    }
    {
        TemporaryFiles& files = TemporaryFiles::of_process();
        const std::lock_guard turn(files.turn);
        if (::rename(from.c_str(), target.c_str()) != 0) {
            cannot_write(describe, system_error_text(errno));
        }
        files.paths.erase(from);
    }
    // The rename is durable only once the folder itself is on disk.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
    return {};
}

}  // namespace tavrelon
