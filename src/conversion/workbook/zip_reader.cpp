#include "zip_reader.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "error.h"
#include "platform/zip_file_functions.h"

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

unzFile zip_of(void* zip) {
    return static_cast<unzFile>(zip);
}

// A part's name as the index keeps it: part names are compared without regard to ASCII case.
std::string part_key(std::string_view name) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return key;
}

std::string quoted(std::string_view name) {
    return "“" + std::string(name) + "”";
}

std::uint64_t little_endian(const std::vector<unsigned char>& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// An entry's sizes as the archive gives them. Where the directory writes 0xFFFFFFFF, the true
// size is in the entry's Zip64 extra field; some builds of minizip (Debian's 1.1 on 64-bit
// systems, whose check compares against an unsigned long of 64 bits) leave the mark in place,
// so the field is read here.
struct EntrySizes {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
};

EntrySizes sizes_of(const unz_file_info64& info, const std::vector<unsigned char>& extra) {
    constexpr std::uint64_t mark = 0xFFFFFFFF;
    EntrySizes sizes{info.compressed_size, info.uncompressed_size};
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto id = little_endian(extra, at, 2);
        const auto size = static_cast<std::size_t>(little_endian(extra, at + 2, 2));
        const std::size_t end = std::min(extra.size(), at + 4 + size);
        std::size_t field = at + 4;
        if (id == 0x0001) {
            // The Zip64 field holds, in this order, each size the directory marked.
            if (info.uncompressed_size == mark && field + 8 <= end) {
                sizes.uncompressed = little_endian(extra, field, 8);
                field += 8;
            }
            if (info.compressed_size == mark && field + 8 <= end) {
                sizes.compressed = little_endian(extra, field, 8);
            }
            break;
        }
        at = end;
    }
    return sizes;
}

// An entry's data as it is read: its raw bytes from where minizip found them, read here up to
// the true compressed size and inflated here, so that the sizes and CRC checked are the true
// ones (see EntrySizes) and nothing is taken past the size declared.
class EntryData {
  public:
    EntryData(std::FILE* file, std::uint64_t start, bool stored, EntrySizes sizes,
              std::string_view name, const std::function<void(const std::string&)>& damaged)
        : file_(file),
          position_(start),
          compressed_left_(sizes.compressed),
          stored_(stored),
          sizes_(sizes),
          name_(name),
          damaged_(damaged) {
        if (!stored_ && inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~EntryData() {
        if (!stored_) {
            inflateEnd(&stream_);
        }
    }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    // Up to piece_size bytes of the entry into `into`; 0 once it has ended.
    std::size_t next(char* into) {
        const std::size_t count = stored_ ? next_stored(into) : next_inflated(into);
        if (count > sizes_.uncompressed - total_) {
            damaged_(quoted(name_) + "部分解压后比目录里记的 " +
                     std::to_string(sizes_.uncompressed) + " 字节还长");
        }
        total_ += count;
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(into), count);
        return count;
    }

    // Throws unless the whole entry came, of its declared size and CRC.
    void check_whole(std::uint32_t crc) const {
        if (total_ != sizes_.uncompressed || (!stored_ && !ended_)) {
            damaged_(quoted(name_) + "部分解压后只有 " + std::to_string(total_) +
                     " 字节，目录里记的是 " + std::to_string(sizes_.uncompressed) + " 字节");
        }
        if (crc_ != crc) {
            damaged_(quoted(name_) + "部分的 CRC 校验不符");
        }
    }

  private:
    // Up to `most` of the entry's raw bytes; 0 once they are all read.
    int read_raw(char* into, std::size_t most) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(most, compressed_left_));
        if (count == 0) {
            return 0;
        }
        if (!seek_file(file_, static_cast<std::int64_t>(position_), SEEK_SET) ||
            std::fread(into, 1, count, file_) != count) {
            damaged_(quoted(name_) + "部分的压缩数据不完整，文件在它结束之前就结束了");
        }
        position_ += count;
        compressed_left_ -= count;
        return static_cast<int>(count);
    }

    std::size_t next_stored(char* into) {
        const std::uint64_t left = sizes_.uncompressed - total_;
        return left == 0
                   ? 0
                   : static_cast<std::size_t>(read_raw(
                         into,
                         static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size))));
    }

    std::size_t next_inflated(char* into) {
        stream_.next_out = reinterpret_cast<Bytef*>(into);
        stream_.avail_out = static_cast<uInt>(piece_size);
        while (!ended_ && stream_.avail_out > 0) {
            if (stream_.avail_in == 0 && !input_ended_) {
                const int count = read_raw(input_.data(), input_.size());
                input_ended_ = count == 0;
                stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
                stream_.avail_in = static_cast<uInt>(count);
            }
            const uInt before = stream_.avail_out;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended_ = true;
            } else if (result == Z_BUF_ERROR && input_ended_) {
                break;  // cut short: check_whole() says so
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                damaged_(quoted(name_) + "部分的压缩数据无法解压（zlib：" +
                         (stream_.msg != nullptr ? stream_.msg : std::to_string(result)) + "）");
            } else if (input_ended_ && stream_.avail_out == before && stream_.avail_in == 0) {
                break;
            }
        }
        return piece_size - stream_.avail_out;
    }

    std::FILE* file_;
    std::uint64_t position_;
    std::uint64_t compressed_left_;
    bool stored_;
    EntrySizes sizes_;
    std::string_view name_;
    const std::function<void(const std::string&)>& damaged_;
    z_stream stream_{};
    std::vector<char> input_ = std::vector<char>(64 * 1024);
    bool input_ended_ = false;
    bool ended_ = false;
    std::uint64_t total_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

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
    check_end_record();
    zlib_filefunc64_def functions = zip_file_functions(file_.get());
    zip_.reset(unzOpen2_64("", &functions));
    if (zip_ == nullptr) {
        damaged("找不到 zip 压缩包的目录，文件不完整或不是 xlsx 工作簿");
    }
    index_entries();
}

// The archive ends with a record of 22 bytes and a comment, which says where the directory is.
// minizip finds the record by its signature alone and reads a record cut short as if the bytes
// missing were there; a file that lost its last bytes is incomplete, and is said to be.
void ZipReader::check_end_record() {
    constexpr std::size_t record_size = 22;
    constexpr std::size_t most_comment = 0xFFFF;
    const std::int64_t length = file_length(file_.get());
    if (length < 0) {
        return;  // minizip says what it cannot read
    }
    const auto tail_size =
        static_cast<std::size_t>(std::min<std::int64_t>(length, record_size + most_comment));
    std::vector<unsigned char> tail(tail_size);
    if (!seek_file(file_.get(), length - static_cast<std::int64_t>(tail_size), SEEK_SET) ||
        std::fread(tail.data(), 1, tail.size(), file_.get()) != tail.size()) {
        return;
    }
    const auto signature_at = [&](std::size_t at, unsigned char third, unsigned char fourth) {
        return tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == third &&
               tail[at + 3] == fourth;
    };
    // From the end: the first record whose comment runs exactly to the end of the file is the
    // archive's own; the comment itself may hold the signature.
    std::optional<std::size_t> last_record;
    for (std::size_t at = tail.size(); at >= 4; --at) {
        const std::size_t start = at - 4;
        if (!signature_at(start, 5, 6)) {
            continue;
        }
        last_record = last_record.value_or(start);
        const std::size_t present = tail.size() - start;
        if (present >= record_size && record_size + little_endian(tail, start + 20, 2) == present) {
            return;
        }
    }
    if (last_record) {
        const std::size_t present = tail.size() - *last_record;
        if (present < record_size) {
            damaged("文件不完整：zip 压缩包的结尾记录只有 " + std::to_string(present) +
                    " 字节，应有 " + std::to_string(record_size) + " 字节，文件的最后部分缺失了");
        }
        const std::size_t comment = little_endian(tail, *last_record + 20, 2);
        if (present - record_size < comment) {
            damaged("文件不完整：zip 压缩包结尾的注释应有 " + std::to_string(comment) +
                    " 字节，只剩 " + std::to_string(present - record_size) +
                    " 字节，文件的最后部分缺失了");
        }
        return;  // bytes after the comment: minizip decides
    }
    // No end record at all, where a Zip64 archive's locator says one follows: it was cut away.
    for (std::size_t at = tail.size(); at >= 4; --at) {
        if (signature_at(at - 4, 6, 7)) {
            damaged("文件不完整：zip 压缩包缺少结尾记录，文件的最后部分缺失了");
        }
    }
}

// Every entry's name once, so that an entry is found without a walk through the directory and
// two entries of one name are found at all.
void ZipReader::index_entries() {
    unzFile zip = zip_of(zip_.get());
    std::vector<char> name(0x10000);
    for (int status = unzGoToFirstFile(zip); status != UNZ_END_OF_LIST_OF_FILE;
         status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (status != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()),
                                    nullptr, 0, nullptr, 0) != UNZ_OK) {
            damaged("zip 压缩包的目录不完整，或者目录里的记录有错");
        }
        const std::string_view stored(name.data(),
                                      std::min<std::size_t>(info.size_filename, name.size()));
        unz64_file_pos position{};
        unzGetFilePos64(zip, &position);
        const auto [earlier, first] = entries_.emplace(
            part_key(stored), Position{position.pos_in_zip_directory, position.num_of_file});
        // Folders' entries name no part.
        if (!first && !stored.ends_with('/')) {
            damaged("有两个部分同名，都叫" + quoted(stored) +
                    "（部分的名称不分大小写），无法确定该读哪一个");
        }
    }
}

ZipReader::~ZipReader() = default;

void ZipReader::ZipCloser::operator()(void* zip) const noexcept {
    unzClose(zip_of(zip));
}

void ZipReader::damaged(const std::string& reason) const {
    throw Error(describe_ + "的数据已损坏：" + reason);
}

bool ZipReader::locate(std::string_view name) {
    const auto found = entries_.find(part_key(name));
    if (found == entries_.end()) {
        return false;
    }
    unz64_file_pos position{found->second.directory_offset, found->second.index};
    return unzGoToFilePos64(zip_of(zip_.get()), &position) == UNZ_OK;
}

bool ZipReader::has(std::string_view name) {
    return entries_.contains(part_key(name));
}

void ZipReader::read(std::string_view name, std::uint64_t most, const ConsumeBytes& consume) {
    unzFile zip = zip_of(zip_.get());
    if (!locate(name)) {
        damaged("缺少" + quoted(name) + "部分");
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        damaged("无法读取" + quoted(name) + "部分在目录里的记录");
    }
    std::vector<unsigned char> extra(info.size_file_extra);
    if (!extra.empty() &&
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, extra.data(),
                                static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK) {
        damaged("无法读取" + quoted(name) + "部分在目录里的记录");
    }
    const EntrySizes sizes = sizes_of(info, extra);
    if ((info.flag & 1) != 0) {
        throw Error(describe_ + "里的" + quoted(name) + "部分加了密码，无法读取");
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        throw Error(describe_ + "里的" + quoted(name) + "部分用了不支持的压缩方式（" +
                    std::to_string(info.compression_method) + "）");
    }
    if (sizes.uncompressed > most) {
        damaged(quoted(name) + "部分声称解压后有 " + std::to_string(sizes.uncompressed) +
                " 字节，超过了这一部分最多应有的 " + std::to_string(most) + " 字节");
    }
    const bool stored = info.compression_method == 0;
    // Divided, not multiplied: a Zip64 size can be as large as the type allows.
    if (stored ? sizes.compressed != sizes.uncompressed
               : sizes.uncompressed / max_inflation > sizes.compressed) {
        damaged(quoted(name) + "部分在目录里记的压缩前后大小（" + std::to_string(sizes.compressed) +
                " 和 " + std::to_string(sizes.uncompressed) + " 字节）不可能同时成立");
    }
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, /*raw=*/1) != UNZ_OK) {
        damaged("无法打开" + quoted(name) + "部分，它在文件里的记录与目录不符");
    }
    // Closed however reading ends; minizip reads nothing more of it, the data is read below.
    struct CloseEntry {
        unzFile zip;
        ~CloseEntry() { unzCloseCurrentFile(zip); }
    } close_entry{zip};

    const std::function<void(const std::string&)> fail = [this](const std::string& reason) {
        damaged(reason);
    };
    // Where its data starts, past its local header, as minizip read that header.
    EntryData data(file_.get(), unzGetCurrentFileZStreamPos64(zip), stored, sizes, name, fail);
    const auto inflate = [&](char* into) { return data.next(into); };
    if (sizes.uncompressed >= inflated_ahead_from) {
        inflate_ahead(inflate, consume);
    } else {
        inflate_here(inflate, consume);
    }
    data.check_whole(static_cast<std::uint32_t>(info.crc));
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
