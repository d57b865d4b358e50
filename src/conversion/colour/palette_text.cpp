#include "palette_text.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tavrelon {

namespace {

// The most characters of a field that a message quotes: a field of megabytes is cut short.
constexpr std::size_t quoted_characters = 40;

// A field as a message quotes it: control characters shown as "?", so that none reaches the
// terminal, and cut short after quoted_characters characters.
std::string quoted(std::string_view text) {
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && ++characters > quoted_characters) {
            shown += "…";
            break;
        }
        shown += byte < 0x20 || byte == 0x7F ? '?' : text[i];
    }
    return "“" + shown + "”";
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The characters of UTF-8 text, or empty if it is no UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
std::optional<std::size_t> utf8_characters(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = code << 6 | (next & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return std::nullopt;
        }
        i += length;
    }
    return characters;
}

// A palette's lines, numbered from 1, blank ones left out, each without its line end.
struct Line {
    std::size_t number;
    std::string_view text;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        // LF, CR LF, or CR alone.
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
            text[next] == '\n') {
            ++next;
        }
        text.remove_prefix(next);
        if (!trimmed(line).empty()) {
            lines.push_back({number, line});
        }
    }
    return lines;
}

// A component: decimal digits alone, 0 to 255.
std::uint32_t component_of(std::string_view field, std::size_t line) {
    field = trimmed(field);
    if (field.empty() || field.size() > 9 ||
        field.find_first_not_of("0123456789") != std::string_view::npos) {
        throw PaletteTextError(line, "颜色分量" + quoted(field) + "不是 0 到 255 的整数");
    }
    std::uint32_t value = 0;
    for (const char digit : field) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (value > 255) {
        throw PaletteTextError(line, "颜色分量" + quoted(field) + "超过了 255");
    }
    return value;
}

// A colour as # and six hexadecimal digits.
Rgb hex_colour(std::string_view field, std::size_t line) {
    field = trimmed(field);
    Rgb rgb = 0;
    bool good = field.size() == 7 && field[0] == '#';
    for (std::size_t i = 1; good && i < 7; ++i) {
        const char c = field[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        good = digit >= 0;
        rgb = rgb << 4 | static_cast<Rgb>(digit);
    }
    if (!good) {
        throw PaletteTextError(line, "颜色" + quoted(field) + "不是 #RRGGBB（# 加六位十六进制数）");
    }
    return rgb;
}

// Checks a code's or name's text: within its length, without control characters, and
// without U+FFFE or U+FFFF, which UTF-8 allows but XML does not: a workbook holding them
// would be no workbook.
std::string checked_text(std::string_view text, std::size_t most, const std::string& what,
                         std::size_t line) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw PaletteTextError(line, what + "里有控制字符");
        }
    }
    if (text.find("\xEF\xBF\xBE") != std::string_view::npos ||
        text.find("\xEF\xBF\xBF") != std::string_view::npos) {
        throw PaletteTextError(line, what + "里有不是字符的 U+FFFE 或 U+FFFF");
    }
    if (*utf8_characters(text) > most) {
        throw PaletteTextError(
            line, what + quoted(text) + "太长：最多 " + std::to_string(most) + " 个字");
    }
    return std::string(text);
}

// The fields that a CSV line's colour takes at most: code, name, R, G, B. Further fields are
// ignored unread, so that a line of a million commas costs nothing.
constexpr std::size_t csv_fields_used = 5;

// The first csv_fields_used fields of a CSV line, separated by `separator`, each maybe quoted.
std::vector<std::string> csv_fields(std::string_view line, char separator, std::size_t number) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (fields.size() < csv_fields_used) {
        std::string field;
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size()) {
                    throw PaletteTextError(number, "引号没有配对");
                }
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && line[i] == ' ') {
                ++i;
            }
            if (i < line.size() && line[i] != separator) {
                throw PaletteTextError(number, "引号后面应该是分隔符");
            }
        } else {
            const std::size_t end = line.find(separator, i);
            field =
                std::string(trimmed(line.substr(i, end == std::string_view::npos ? end : end - i)));
            i = end == std::string_view::npos ? line.size() : end;
        }
        fields.push_back(std::move(field));
        if (i >= line.size()) {
            return fields;
        }
        ++i;  // the separator
    }
    return fields;
}

class PaletteBuilder {
  public:
    void add(std::string code, std::string name, Rgb rgb, std::size_t line) {
        if (code.empty()) {
            throw PaletteTextError(line, "代码是空的");
        }
        code = checked_text(code, max_code_characters, "代码", line);
        name = checked_text(name, max_name_characters, "名称", line);
        if (colours_.size() == max_palette_colours) {
            throw PaletteTextError(line,
                                   "颜色超过了 " + std::to_string(max_palette_colours) + " 种");
        }
        const auto [earlier, added] = lines_.try_emplace(code, line);
        if (!added) {
            throw PaletteTextError(line, "代码" + quoted(code) + "和第 " +
                                             std::to_string(earlier->second) + " 行的重复了");
        }
        colours_.push_back({std::move(code), std::move(name), rgb});
    }

    std::size_t size() const { return colours_.size(); }

    std::vector<PaletteColour> take() {
        if (colours_.empty()) {
            throw PaletteTextError(0, "里没有颜色");
        }
        return std::move(colours_);
    }

  private:
    std::vector<PaletteColour> colours_;
    std::unordered_map<std::string, std::size_t> lines_;
};

std::vector<PaletteColour> gimp_palette(const std::vector<Line>& lines) {
    PaletteBuilder palette;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string_view text = trimmed(lines[k].text);
        if (text.starts_with('#') || text.starts_with("Name:") || text.starts_with("Columns:")) {
            continue;
        }
        // Three whitespace-separated components, then the name.
        std::string_view rest = text;
        std::uint32_t components[3] = {};
        for (std::uint32_t& component : components) {
            rest = trimmed(rest);
            const std::size_t end = rest.find_first_of(" \t");
            if (rest.empty()) {
                throw PaletteTextError(lines[k].number, "应该是“R G B 名称”，少了颜色分量");
            }
            component = component_of(rest.substr(0, end), lines[k].number);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        palette.add(std::to_string(palette.size() + 1), std::string(trimmed(rest)),
                    components[0] << 16 | components[1] << 8 | components[2], lines[k].number);
    }
    return palette.take();
}

std::vector<PaletteColour> hex_list(const std::vector<Line>& lines) {
    PaletteBuilder palette;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        palette.add(std::to_string(k + 1), "", hex_colour(lines[k].text, lines[k].number),
                    lines[k].number);
    }
    return palette.take();
}

std::vector<PaletteColour> csv_palette(const std::vector<Line>& lines) {
    const char separator = lines.front().text.find('\t') != std::string_view::npos ? '\t' : ',';
    PaletteBuilder palette;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t number = lines[k].number;
        const std::vector<std::string> fields = csv_fields(lines[k].text, separator, number);
        // A first line whose colour holds neither a digit nor # names the columns ("R",
        // "colour", "颜色"); one that does is a colour, and a bad one is said, not dropped.
        const bool colour_like =
            fields.size() >= 3 && fields[2].find_first_of("#0123456789") != std::string::npos;
        if (k == 0 && fields.size() >= 3 && !colour_like) {
            continue;
        }
        if (fields.size() < 3) {
            throw PaletteTextError(number, "应该是“代码,名称,R,G,B”或“代码,名称,#RRGGBB”，只有 " +
                                               std::to_string(fields.size()) + " 个字段");
        }
        Rgb rgb = 0;
        if (fields[2].starts_with('#')) {
            rgb = hex_colour(fields[2], number);
        } else {
            if (fields.size() < 5) {
                throw PaletteTextError(number, "应该是“代码,名称,R,G,B”，只有 " +
                                                   std::to_string(fields.size()) + " 个字段");
            }
            rgb = component_of(fields[2], number) << 16 | component_of(fields[3], number) << 8 |
                  component_of(fields[4], number);
        }
        palette.add(fields[0], fields[1], rgb, number);
    }
    return palette.take();
}

}  // namespace

std::vector<PaletteColour> parse_palette(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        throw PaletteTextError(0, "是 UTF-16 文本，请另存为 UTF-8");
    }
    // UTF-16 without a byte order mark reads as UTF-8 with a NUL after each letter.
    if (text.find('\0') != std::string_view::npos) {
        throw PaletteTextError(0, "里有空字符（NUL），像是 UTF-16 文本，请另存为 UTF-8");
    }
    // Each line is checked, so that a bad byte is reported where it is.
    const std::vector<Line> lines = lines_of(text);
    for (const Line& line : lines) {
        if (!utf8_characters(line.text)) {
            throw PaletteTextError(line.number, "不是 UTF-8 文本（请另存为 UTF-8）");
        }
    }
    if (lines.empty()) {
        throw PaletteTextError(0, "是空的");
    }
    if (trimmed(lines.front().text) == "GIMP Palette") {
        return gimp_palette(lines);
    }
    const std::string_view first = trimmed(lines.front().text);
    if (first.starts_with('#') && first.find_first_of(",\t") == std::string_view::npos) {
        return hex_list(lines);
    }
    return csv_palette(lines);
}

}  // namespace tavrelon
