/*
 * Puts itself in place of the stream's buffer and hands each character on to the earlier one,
 * which the destructor puts back.
 */
#include "line_prefix.h"

namespace tavrelon {

LinePrefix::LinePrefix(std::ostream& stream, std::string prefix)
    : stream_(stream), target_(stream.rdbuf(this)), prefix_(std::move(prefix)) {}

LinePrefix::~LinePrefix() {
    stream_.rdbuf(target_);
}

int LinePrefix::overflow(int c) {
    if (c == traits_type::eof()) {
        return traits_type::not_eof(c);
    }
    if (line_start_ &&
        target_->sputn(prefix_.data(), static_cast<std::streamsize>(prefix_.size())) !=
            static_cast<std::streamsize>(prefix_.size())) {
        return traits_type::eof();
    }
    // The prefix waits for the next line's first character, so a final newline leaves no lone
    // prefix behind.
    line_start_ = c == '\n';
    return target_->sputc(static_cast<char>(c));
}

int LinePrefix::sync() {
    return target_->pubsync();
}

}  // namespace tavrelon
