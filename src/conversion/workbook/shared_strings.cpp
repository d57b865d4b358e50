#include "shared_strings.h"

#include <stdexcept>

#include "xml.h"

namespace tavrelon::xlsx {

namespace {

constexpr std::size_t longest_text = 32767;

// A string item: its text, kept whole where it starts or ends with spaces, which XML would
// otherwise let a reader drop.
void string_item(XmlText& xml, std::string_view text) {
    xml.start("si");
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) {
        xml.start("t", {{"xml:space", "preserve"}});
    } else {
        xml.start("t");
    }
    xml.text(text);
    xml.end("t");
    xml.end("si");
}

}  // namespace

SharedString SharedStrings::add(std::string_view text) {
    if (text.size() > longest_text) {
        throw std::length_error("a cell's text is at most 32,767 bytes");
    }
    const auto [at, added] =
        indices_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (added) {
        texts_.emplace_back(text);
    }
    return SharedString(at->second);
}

std::string SharedStrings::part_xml(std::uint64_t references) const {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("sst", {{"xmlns", main_namespace},
                      {"count", std::to_string(references)},
                      {"uniqueCount", std::to_string(texts_.size())}});
    for (const std::string& text : texts_) {
        string_item(xml, text);
    }
    xml.end("sst");
    return out;
}

}  // namespace tavrelon::xlsx
