#include "deflate_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zip_writer.h"

namespace tavrelon::xlsx {

namespace {

struct DeflatedPiece {
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// Level 1: the sheet text is so repetitive that higher levels shrink it little for much time.
constexpr int compression_level = 1;

DeflatedPiece deflate_piece(const PieceMaker& make_piece, std::size_t index, bool last) {
    std::string text;
    make_piece(index, text);

    DeflatedPiece piece;
    piece.length = text.size();
    piece.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));

    z_stream stream{};
    if (deflateInit2(&stream, compression_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::bad_alloc();
    }
    piece.bytes.resize(deflateBound(&stream, text.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(text.data());
    stream.next_out = piece.bytes.data();
    stream.avail_out = static_cast<uInt>(piece.bytes.size());
    // A sync flush ends a piece on a byte boundary without marking the stream's end, so the
    // next piece's blocks can follow it directly; only the last piece finishes the stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t remaining = text.size();
    int status = Z_OK;
    do {
        const std::size_t chunk = std::min<std::size_t>(remaining, 1u << 30);
        stream.avail_in = static_cast<uInt>(chunk);
        remaining -= chunk;
        status = deflate(&stream, remaining == 0 ? flush : Z_NO_FLUSH);
    } while (remaining > 0 && status == Z_OK);
    const bool complete = last ? status == Z_STREAM_END : status == Z_OK;
    piece.bytes.resize(stream.total_out);
    deflateEnd(&stream);
    if (!complete) {
        throw std::runtime_error("deflate failed");
    }
    return piece;
}

}  // namespace

void write_deflated_entry(ZipWriter& zip, const std::string& name, std::uint64_t size_bound,
                          std::size_t count, const PieceMaker& make_piece) {
    zip.open_entry(name, size_bound >= 0xFFFFFFFFu);
    // An entry without pieces is still one (empty) deflate stream.
    const std::size_t pieces = std::max<std::size_t>(count, 1);
    const PieceMaker make = [&](std::size_t index, std::string& out) {
        if (index < count) {
            make_piece(index, out);
        }
    };

    // A window of pieces in flight: one per core, plus one so that a core does not wait while
    // this thread writes a finished piece.
    const std::size_t in_flight = std::max(2u, std::thread::hardware_concurrency()) + 1;
    std::deque<std::future<DeflatedPiece>> pending;
    std::size_t next = 0;
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    for (std::size_t written = 0; written < pieces; ++written) {
        while (next < pieces && pending.size() < in_flight) {
            pending.push_back(std::async(std::launch::async, deflate_piece, std::cref(make), next,
                                         next + 1 == pieces));
            ++next;
        }
        DeflatedPiece piece = pending.front().get();
        pending.pop_front();
        zip.write_raw(piece.bytes);
        crc = static_cast<std::uint32_t>(
            crc32_combine64(crc, piece.crc, static_cast<z_off64_t>(piece.length)));
        total += piece.length;
    }
    zip.close_entry(total, crc);
}

void write_deflated_entry(ZipWriter& zip, const std::string& name, const std::string& text) {
    write_deflated_entry(zip, name, text.size(), 1,
                         [&](std::size_t, std::string& out) { out = text; });
}

}  // namespace tavrelon::xlsx
