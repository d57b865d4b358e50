#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace tavrelon::xlsx {

// A growable run of text that is reused from piece to piece: unlike std::string it does not
// zero the room it reserves, which for megabytes of sheet XML per piece is measurable.
class TextBuffer {
  public:
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }

    void append(std::string_view text) {
        char* end = reserve(text.size());
        std::memcpy(end, text.data(), text.size());
        size_ += text.size();
    }

    // Room for at least `count` more bytes at the end; returns where they start. Bytes written
    // there become part of the text by commit().
    char* reserve(std::size_t count) {
        if (count > capacity_ - size_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + count);
            std::unique_ptr<char[]> data(new char[capacity]);
            if (size_ > 0) {
                std::memcpy(data.get(), data_.get(), size_);
            }
            data_ = std::move(data);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }

    // Ends the text at `end`, a position within the room last reserved.
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavrelon::xlsx
