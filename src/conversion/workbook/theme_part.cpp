#include "theme_part.h"

#include <charconv>
#include <optional>

namespace tavrelon::xlsx_reading {

namespace {

// A theme is a few kilobytes; a generous bound still stops a part that inflates without end.
constexpr std::uint64_t max_theme_bytes = 16 << 20;

// The slot a scheme element fills, in cells' numbering (lt1 and dk1, lt2 and dk2 swap places
// against the order the scheme stores them in).
std::optional<std::size_t> slot_of(std::string_view name) {
    constexpr std::string_view slots[] = {"lt1",     "dk1",     "lt2",     "dk2",
                                          "accent1", "accent2", "accent3", "accent4",
                                          "accent5", "accent6", "hlink",   "folHlink"};
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (slots[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

class ThemeHandler final : public XmlHandler {
  public:
    void start(std::string_view name, const Attributes& attributes) override {
        if (done_) {
            return;
        }
        if (name == "clrScheme") {
            in_scheme_ = true;
        } else if (in_scheme_ && !slot_) {
            slot_ = slot_of(name);
        } else if (slot_) {
            // sysClr names a system colour and keeps the one it had when saved.
            const char* value = name == "srgbClr"  ? attributes.find("val")
                                : name == "sysClr" ? attributes.find("lastClr")
                                                   : nullptr;
            if (value != nullptr) {
                const std::string_view digits(value);
                Rgb rgb = 0;
                const auto read =
                    std::from_chars(digits.data(), digits.data() + digits.size(), rgb, 16);
                if (digits.size() == 6 && read.ec == std::errc() &&
                    read.ptr == digits.data() + digits.size()) {
                    colours[*slot_] = rgb;
                }
            }
        }
    }

    void end(std::string_view name) override {
        if (name == "clrScheme") {
            // The first scheme is the theme's own; later ones are alternatives.
            done_ = true;
            in_scheme_ = false;
        } else if (slot_ && slot_of(name) == slot_) {
            slot_.reset();
        }
    }

    ThemeColours colours = office_theme_colours();

  private:
    bool in_scheme_ = false;
    bool done_ = false;
    std::optional<std::size_t> slot_;
};

}  // namespace

ThemeColours read_theme_colours(ZipReader& zip, std::string_view part,
                                const std::string& describe) {
    ThemeHandler handler;
    if (part.empty() || !zip.has(part)) {
        return handler.colours;
    }
    XmlStream xml(handler, describe, std::string(part));
    zip.read(part, max_theme_bytes, [&](std::string_view bytes) { xml.feed(bytes); });
    xml.finish();
    return handler.colours;
}

}  // namespace tavrelon::xlsx_reading
