#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace tavrelon {

// What is wrong with a coded stream's header, in Chinese, for the message of a damaged picture:
// its bits end before its syntax does, or a field holds a value its syntax forbids.
class HeaderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the bits of a header from the most significant bit of its first byte on, as HEVC's
// parameter sets and AV1's sequence header are written. Throws HeaderError past the last bit.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next `count` bits (0 to 32) as an unsigned number.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                throw HeaderError("在字段读完之前就结束了");
            }
            const unsigned bit = bytes_[position_ / 8] >> (7 - position_ % 8) & 1u;
            value = value << 1 | bit;
            ++position_;
        }
        return value;
    }

    bool flag() { return bits(1) != 0; }

    // Passes over `count` bits.
    void skip(std::size_t count) {
        for (; count > 32; count -= 32) {
            bits(32);
        }
        bits(static_cast<int>(count));
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;  // in bits
};

}  // namespace tavrelon
