/*
 * Appends XML to a string held by reference, in call order. Nothing tracks which elements are
 * open, so the caller must match each start with an end. Text and attribute values are escaped on
 * the way, names are written as given.
 */
#include "xml.h"

#include <array>
#include <charconv>

namespace tavrelon::xlsx {

void append_escaped(std::string& out, std::string_view text) {
    // One pass over the input, so the ampersand of an entity just written is not escaped again; an
    // incoming &lt; becomes &amp;lt;.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
}

std::string number_text(double value) {
    // The longest result takes 24 characters, as in -2.2250738585072014e-308, so the conversion
    // cannot run out of room.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

void XmlText::text(std::string_view text) {
    append_escaped(out_, text);
}

void XmlText::declaration() {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
}

// Leaves the tag unfinished, for start() and empty() to close.
void XmlText::open_tag(std::string_view name, std::span<const Attribute> attributes) {
    out_ += '<';
    out_ += name;
    for (const auto& [key, value] : attributes) {
        out_ += ' ';
        out_ += key;
        out_ += "=\"";
        append_escaped(out_, value);
        out_ += '"';
    }
}

void XmlText::start(std::string_view name, std::initializer_list<Attribute> attributes) {
    // The explicit span selects the other overload; passing the list itself would call this one
    // again.
    start(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
}

void XmlText::empty(std::string_view name, std::initializer_list<Attribute> attributes) {
    empty(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
}

void XmlText::start(std::string_view name, std::span<const Attribute> attributes) {
    open_tag(name, attributes);
    out_ += '>';
}

void XmlText::empty(std::string_view name, std::span<const Attribute> attributes) {
    open_tag(name, attributes);
    out_ += "/>";
}

void XmlText::end(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
}

std::string argb_text(Rgb rgb) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "FF";
    // Six digits, highest first, with leading zeros kept: 0x0A2B3C gives FF0A2B3C.
    for (int shift = 20; shift >= 0; shift -= 4) {
        text += hex[(rgb >> shift) & 0xF];
    }
    return text;
}

}  // namespace tavrelon::xlsx
