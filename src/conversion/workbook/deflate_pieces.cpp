#include "deflate_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zip_writer.h"

namespace tavrelon::xlsx {

namespace {

// Level 1: the sheet text is so repetitive that higher levels shrink it little for much time.
constexpr int compression_level = 1;

// What one piece in flight needs, handed back and forth between this thread and a helper and
// reused for later pieces, so that megabytes of buffers are not allocated and faulted in anew
// for each piece.
class Workspace {
  public:
    Workspace() {
        if (deflateInit2(&stream_, compression_level, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Workspace() { deflateEnd(&stream_); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Makes piece `index` and deflates it; `last` ends the deflate stream.
    void deflate_piece(const PieceMaker& make_piece, std::size_t index, bool last) {
        text_.clear();
        make_piece(index, text_);
        const std::string_view text = text_.view();
        crc_ = static_cast<std::uint32_t>(
            crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));

        deflateReset(&stream_);
        const std::size_t bound = deflateBound(&stream_, text.size()) + 16;
        if (output_.size() < bound) {
            output_.resize(bound);
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(output_.size(), UINT32_MAX));
        // A sync flush ends a piece on a byte boundary without marking the stream's end, so the
        // next piece's blocks can follow it directly; only the last piece finishes the stream.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        std::size_t remaining = text.size();
        int status = Z_OK;
        do {
            const std::size_t chunk = std::min<std::size_t>(remaining, 1u << 30);
            stream_.avail_in = static_cast<uInt>(chunk);
            remaining -= chunk;
            status = deflate(&stream_, remaining == 0 ? flush : Z_NO_FLUSH);
        } while (remaining > 0 && status == Z_OK);
        if (last ? status != Z_STREAM_END : status != Z_OK) {
            throw std::runtime_error("deflate failed");
        }
        deflated_size_ = stream_.total_out;
    }

    std::span<const std::uint8_t> deflated() const { return {output_.data(), deflated_size_}; }
    std::uint64_t length() const { return text_.size(); }
    std::uint32_t crc() const { return crc_; }

  private:
    z_stream stream_{};
    TextBuffer text_;
    std::vector<std::uint8_t> output_;
    std::size_t deflated_size_ = 0;
    std::uint32_t crc_ = 0;
};

using WorkspacePtr = std::unique_ptr<Workspace>;

}  // namespace

void write_deflated_entry(ZipWriter& zip, const std::string& name, std::uint64_t size_bound,
                          std::size_t count, const PieceMaker& make_piece) {
    zip.open_entry(name, size_bound >= 0xFFFFFFFFu);
    // An entry without pieces is still one (empty) deflate stream.
    const std::size_t pieces = std::max<std::size_t>(count, 1);
    const PieceMaker make = [&](std::size_t index, TextBuffer& out) {
        if (index < count) {
            make_piece(index, out);
        }
    };

    // A window of pieces in flight: one per core, plus one so that a core does not wait while
    // this thread writes a finished piece. Each piece travels with a workspace to its helper
    // thread and back; this thread alone hands them out, so they need no lock.
    const std::size_t in_flight = std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::vector<WorkspacePtr> idle;
    std::deque<std::future<WorkspacePtr>> pending;
    std::size_t next = 0;
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    for (std::size_t written = 0; written < pieces; ++written) {
        while (next < pieces && pending.size() < in_flight) {
            WorkspacePtr workspace;
            if (idle.empty()) {
                workspace = std::make_unique<Workspace>();
            } else {
                workspace = std::move(idle.back());
                idle.pop_back();
            }
            const bool last = next + 1 == pieces;
            pending.push_back(std::async(std::launch::async, [&make, index = next, last,
                                                              ws = std::move(workspace)]() mutable {
                ws->deflate_piece(make, index, last);
                return std::move(ws);
            }));
            ++next;
        }
        WorkspacePtr done = pending.front().get();
        pending.pop_front();
        zip.write_raw(done->deflated());
        // A piece is at most a few megabytes (a band of rows, a run of formats), so its length
        // fits z_off_t, which is 32 bits wide on Windows.
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, done->crc(), static_cast<z_off_t>(done->length())));
        total += done->length();
        idle.push_back(std::move(done));
    }
    zip.close_entry(total, crc);
}

void write_deflated_entry(ZipWriter& zip, const std::string& name, const std::string& text) {
    write_deflated_entry(zip, name, text.size(), 1,
                         [&](std::size_t, TextBuffer& out) { out.append(text); });
}

}  // namespace tavrelon::xlsx
