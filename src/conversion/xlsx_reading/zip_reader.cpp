#include "zip_reader.h"

#include <unzip.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../error.h"

namespace tavrelon::xlsx_reading {

namespace {

// Deflate packs at most 1032 bytes into one: an entry claiming more than that many times its
// compressed size lies about one of the two.
constexpr std::uint64_t max_inflation = 1032;

// The size of the pieces an entry is inflated in, and how many wait for the consumer at most.
constexpr std::size_t piece_size = 256 * 1024;
constexpr std::size_t pieces_ahead = 4;

// Entries this large are inflated on a thread of their own while the consumer parses what came
// before: for a large sheet, inflating is a fifth of the work.
constexpr std::uint64_t inflated_ahead_from = 4 << 20;

// minizip's file operations, mapped onto the FILE* that the reader owns; closing is left to it.
std::FILE* file_of(voidpf stream) {
    return static_cast<std::FILE*>(stream);
}

voidpf open_file_func(voidpf opaque, const void*, int) {
    return opaque;
}

uLong read_file_func(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, file_of(stream)));
}

uLong write_file_func(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T tell_file_func(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(tell_file(file_of(stream)));
}

long seek_file_func(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        whence = SEEK_CUR;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        whence = SEEK_END;
    }
    return seek_file(file_of(stream), static_cast<std::int64_t>(offset), whence) ? 0 : -1;
}

int close_file_func(voidpf, voidpf) {
    return 0;
}

int error_file_func(voidpf, voidpf stream) {
    return std::ferror(file_of(stream));
}

unzFile zip_of(void* zip) {
    return static_cast<unzFile>(zip);
}

std::string quoted(std::string_view name) {
    return "“" + std::string(name) + "”";
}

std::uint64_t inflate_here(const std::function<std::size_t(char*)>& inflate,
                           const ConsumeBytes& consume) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(piece_size);
    std::uint64_t total = 0;
    while (const std::size_t count = inflate(buffer.get())) {
        total += count;
        consume(std::string_view(buffer.get(), count));
    }
    return total;
}

// Inflates on a second thread, a few pieces ahead of the consumer, which runs on this one. A
// failure on either side ends both and comes out here.
std::uint64_t inflate_ahead(const std::function<std::size_t(char*)>& inflate,
                            const ConsumeBytes& consume) {
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<char[]>> empty;
    std::deque<Piece> full;
    bool ended = false;      // the inflater has stopped
    bool abandoned = false;  // the consumer has stopped
    std::exception_ptr failure;
    for (std::size_t i = 0; i < pieces_ahead; ++i) {
        empty.push_back(std::make_unique_for_overwrite<char[]>(piece_size));
    }

    std::thread inflater([&] {
        try {
            for (;;) {
                std::unique_ptr<char[]> bytes;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return abandoned || !empty.empty(); });
                    if (abandoned) {
                        break;
                    }
                    bytes = std::move(empty.back());
                    empty.pop_back();
                }
                const std::size_t count = inflate(bytes.get());
                std::lock_guard lock(mutex);
                if (count == 0) {
                    break;
                }
                full.push_back({std::move(bytes), count});
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });

    std::uint64_t total = 0;
    try {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ended || !full.empty(); });
                if (full.empty()) {
                    break;
                }
                piece = std::move(full.front());
                full.pop_front();
            }
            total += piece.size;
            consume(std::string_view(piece.bytes.get(), piece.size));
            std::lock_guard lock(mutex);
            empty.push_back(std::move(piece.bytes));
            changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            changed.notify_all();
        }
        inflater.join();
        throw;
    }
    inflater.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return total;
}

}  // namespace

ZipReader::ZipReader(FilePtr file, std::string describe)
    : file_(std::move(file)), describe_(std::move(describe)) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = open_file_func;
    functions.zread_file = read_file_func;
    functions.zwrite_file = write_file_func;
    functions.ztell64_file = tell_file_func;
    functions.zseek64_file = seek_file_func;
    functions.zclose_file = close_file_func;
    functions.zerror_file = error_file_func;
    functions.opaque = file_.get();
    zip_ = unzOpen2_64("", &functions);
    if (zip_ == nullptr) {
        damaged("找不到 zip 压缩包的目录，文件不完整或不是 xlsx 工作簿");
    }
}

ZipReader::~ZipReader() {
    if (zip_ != nullptr) {
        unzClose(zip_of(zip_));
    }
}

void ZipReader::damaged(const std::string& reason) const {
    throw Error(describe_ + "的数据已损坏：" + reason);
}

bool ZipReader::locate(std::string_view name) {
    const std::string wanted(name);
    // 2: names compared without regard to case.
    return unzLocateFile(zip_of(zip_), wanted.c_str(), 2) == UNZ_OK;
}

bool ZipReader::has(std::string_view name) {
    return locate(name);
}

void ZipReader::read(std::string_view name, std::uint64_t most, const ConsumeBytes& consume) {
    unzFile zip = zip_of(zip_);
    if (!locate(name)) {
        damaged("缺少" + quoted(name) + "部分");
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        damaged("无法读取" + quoted(name) + "部分在目录里的记录");
    }
    if ((info.flag & 1) != 0) {
        throw Error(describe_ + "里的" + quoted(name) + "部分加了密码，无法读取");
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        throw Error(describe_ + "里的" + quoted(name) + "部分用了不支持的压缩方式（" +
                    std::to_string(info.compression_method) + "）");
    }
    if (info.uncompressed_size > most) {
        damaged(quoted(name) + "部分声称解压后有 " + std::to_string(info.uncompressed_size) +
                " 字节，超过了这一部分最多应有的 " + std::to_string(most) + " 字节");
    }
    const bool stored = info.compression_method == 0;
    // Divided, not multiplied: a Zip64 size can be as large as the type allows.
    if (stored ? info.compressed_size != info.uncompressed_size
               : info.uncompressed_size / max_inflation > info.compressed_size) {
        damaged(quoted(name) + "部分在目录里记的压缩前后大小（" +
                std::to_string(info.compressed_size) + " 和 " +
                std::to_string(info.uncompressed_size) + " 字节）不可能同时成立");
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        damaged("无法打开" + quoted(name) + "部分，它在文件里的记录与目录不符");
    }
    // Closed however reading ends; the CRC is checked only by the close after the last byte.
    struct CloseEntry {
        unzFile zip;
        ~CloseEntry() {
            if (zip != nullptr) {
                unzCloseCurrentFile(zip);
            }
        }
    } close_entry{zip};

    const auto inflate = [&](char* into) {
        const int count = unzReadCurrentFile(zip, into, piece_size);
        if (count < 0) {
            damaged(quoted(name) + "部分的压缩数据无法解压（minizip 错误 " + std::to_string(count) +
                    "）");
        }
        return static_cast<std::size_t>(count);
    };
    const std::uint64_t total = info.uncompressed_size >= inflated_ahead_from
                                    ? inflate_ahead(inflate, consume)
                                    : inflate_here(inflate, consume);
    // minizip stops at the size the directory gives, so a shorter entry shows here and a longer
    // one in its CRC.
    if (total != info.uncompressed_size) {
        damaged(quoted(name) + "部分解压后只有 " + std::to_string(total) + " 字节，目录里记的是 " +
                std::to_string(info.uncompressed_size) + " 字节");
    }
    close_entry.zip = nullptr;
    const int closed = unzCloseCurrentFile(zip);
    if (closed == UNZ_CRCERROR) {
        damaged(quoted(name) + "部分的 CRC 校验不符");
    }
    if (closed != UNZ_OK) {
        damaged(quoted(name) + "部分无法读完");
    }
}

std::optional<std::string> ZipReader::text(std::string_view name, std::uint64_t most) {
    if (!has(name)) {
        return std::nullopt;
    }
    std::string text;
    read(name, most, [&](std::string_view bytes) { text.append(bytes); });
    return text;
}

}  // namespace tavrelon::xlsx_reading
