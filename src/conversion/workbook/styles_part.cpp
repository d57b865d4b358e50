#include "styles_part.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "error.h"

namespace tavrelon::xlsx_reading {

namespace {

// Excel reads 64,000 formats and fills, each some hundred bytes; fonts, borders and named
// styles come on top.
constexpr std::uint64_t max_styles_bytes = 128 << 20;

// Excel reads some 64,000 fills and cell formats; a part claiming many times that is no
// workbook's, and would cost memory out of all proportion to its size.
constexpr std::size_t max_entries = 1 << 18;

// A gradient's stops beyond this many change its mean colour too little to keep.
constexpr std::size_t max_stops = 64;

// The stops of all the part's gradients together: a real workbook has a handful of gradients,
// and a part of a few hundred kilobytes must not set aside hundreds of megabytes in stops.
constexpr std::size_t max_stops_in_part = 1 << 16;

// What a pattern or gradient shows where no colour is given: the window's text colour in
// front, its background behind.
constexpr Rgb automatic_foreground = 0x000000;
constexpr Rgb automatic_background = 0xFFFFFF;

// What a colour that a reference does not find is drawn as: white, as a cell without a fill.
constexpr Rgb missing_colour = 0xFFFFFF;

struct Stop {
    double position;
    ColourReference colour;
};

// Where a gradient's colours lie across the cell. A linear gradient runs from one edge to the
// other; a path gradient grows in rectangles from an inner one, at left..right of the cell's
// width and top..bottom of its height, to the cell's edges.
struct GradientShape {
    bool path = false;
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

// A fill as the part stores it, resolved once the palette (stored after the fills) is known.
struct StoredFill {
    bool gradient = false;
    double share = 0.0;  // of the pattern's foreground
    ColourReference foreground;
    ColourReference background;
    std::vector<Stop> stops;
    GradientShape shape;
};

std::uint32_t whole_number(const char* text, std::uint32_t otherwise) {
    if (text == nullptr) {
        return otherwise;
    }
    std::uint32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end ? value : otherwise;
}

// A fraction of the cell from 0 to 1; 0 where none can be read.
double fraction(const char* text) {
    if (text == nullptr) {
        return 0.0;
    }
    const double value = std::strtod(text, nullptr);
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

Rgb mix(Rgb front, Rgb back, double share) {
    Rgb mixed = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double value =
            (front >> shift & 0xFF) * share + (back >> shift & 0xFF) * (1.0 - share);
        mixed |= static_cast<Rgb>(std::lround(value)) << shift;
    }
    return mixed;
}

// How much of the cell a gradient has covered by the point `s` (0 to 1) along it: for a linear
// gradient the share up to s; for a path gradient the rectangle grown to s, whose sides move
// linearly from the inner rectangle's to the cell's.
struct Coverage {
    explicit Coverage(const GradientShape& shape)
        : path(shape.path),
          inner_width(std::max(0.0, shape.right - shape.left)),
          inner_height(std::max(0.0, shape.bottom - shape.top)) {}

    double at(double s) const {
        return path
                   ? (inner_width + (1 - inner_width) * s) * (inner_height + (1 - inner_height) * s)
                   : s;
    }
    // Its rate of growth at s.
    double rate(double s) const {
        return path ? (1 - inner_width) * (inner_height + (1 - inner_height) * s) +
                          (inner_width + (1 - inner_width) * s) * (1 - inner_height)
                    : 1.0;
    }

    bool path;
    double inner_width;
    double inner_height;
};

// The mean colour of a gradient across the cell: linear between the stops, each end colour
// held from the edge to its stop, each colour weighed by the share of the cell it covers.
FormatFill gradient_colour(const std::vector<Stop>& stops, const GradientShape& shape,
                           const ColourContext& context) {
    struct Point {
        double position;
        Rgb rgb;
    };
    std::vector<Point> points;
    Dangling dangling = 0;
    for (const Stop& stop : stops) {
        const ResolvedColour resolved = resolve(stop.colour, context, automatic_foreground);
        dangling |= resolved.dangling;
        points.push_back(
            {std::clamp(stop.position, 0.0, 1.0), resolved.rgb.value_or(missing_colour)});
    }
    if (points.empty()) {
        return {no_fill, dangling};
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.position < b.position; });
    // Held before the first stop and after the last.
    points.insert(points.begin(), {0.0, points.front().rgb});
    points.push_back({1.0, points.back().rgb});

    const Coverage coverage(shape);
    Rgb mean = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const auto component = [shift](const Point& point) {
            return static_cast<double>(point.rgb >> shift & 0xFF);
        };
        // What the inner rectangle covers is the first colour's; between two stops the colour
        // and the rate of coverage are both linear, so Simpson's rule is exact.
        double sum = component(points.front()) * coverage.at(0.0);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const Point& from = points[i - 1];
            const Point& to = points[i];
            const double middle = (from.position + to.position) / 2;
            sum += (to.position - from.position) / 6 *
                   (component(from) * coverage.rate(from.position) +
                    2 * (component(from) + component(to)) * coverage.rate(middle) +
                    component(to) * coverage.rate(to.position));
        }
        mean |= static_cast<Rgb>(std::lround(std::clamp(sum, 0.0, 255.0))) << shift;
    }
    return {mean, dangling};
}

FormatFill colour_of(const StoredFill& fill, const ColourContext& context) {
    if (fill.gradient) {
        return gradient_colour(fill.stops, fill.shape, context);
    }
    if (fill.share <= 0.0) {
        return {};
    }
    const ResolvedColour front = resolve(fill.foreground, context, automatic_foreground);
    if (fill.share >= 1.0) {
        return {front.rgb ? *front.rgb : no_fill, front.dangling};
    }
    const ResolvedColour back = resolve(fill.background, context, automatic_background);
    return {mix(front.rgb.value_or(missing_colour), back.rgb.value_or(missing_colour), fill.share),
            static_cast<Dangling>(front.dangling | back.dangling)};
}

class StylesHandler final : public XmlHandler {
  public:
    StylesHandler(const std::string& describe, std::string_view part)
        : describe_(describe), part_(part) {}

    void start(std::string_view name, const Attributes& attributes) override {
        if (const List list = list_of(name); list != List::other) {
            list_ = list;
        } else if (list_ == List::fills) {
            fill_element(name, attributes);
        } else if (list_ == List::formats && name == "xf") {
            if (format_fills.size() == max_entries) {
                throw too_many("单元格格式");
            }
            // No fillId is the first fill; one that cannot be read is none of them.
            const char* fill = attributes.find("fillId");
            format_fills.push_back(fill == nullptr ? 0 : whole_number(fill, UINT32_MAX));
        } else if (list_ == List::differential && name == "dxf") {
            if (differential_fills.size() == max_entries) {
                throw too_many("条件格式用的格式");
            }
            differential_fills.push_back(false);
        } else if (list_ == List::differential && name == "fill" && !differential_fills.empty()) {
            differential_fills.back() = true;
        } else if (list_ == List::palette && name == "rgbColor") {
            const ColourReference colour = colour_reference(attributes);
            context.indexed.push_back(colour.kind == ColourReference::Kind::rgb ? colour.value
                                                                                : 0x000000);
        }
    }

    void end(std::string_view name) override {
        if (list_of(name) == list_) {
            list_ = List::other;
        }
    }

    std::vector<StoredFill> fills;
    std::vector<std::uint32_t> format_fills;
    std::vector<bool> differential_fills;
    ColourContext context;

  private:
    // The lists of the part that matter here: a fill outside the fills list (a conditional
    // format's, in dxfs) or an xf outside cellXfs (a named style's) is not one of them.
    enum class List { other, fills, formats, palette, differential };

    static List list_of(std::string_view name) {
        return name == "fills"           ? List::fills
               : name == "cellXfs"       ? List::formats
               : name == "indexedColors" ? List::palette
               : name == "dxfs"          ? List::differential
                                         : List::other;
    }

    void fill_element(std::string_view name, const Attributes& attributes) {
        if (name == "fill") {
            if (fills.size() == max_entries) {
                throw too_many("填充");
            }
            fills.emplace_back();
        } else if (fills.empty()) {
            return;
        } else if (name == "patternFill") {
            const char* pattern = attributes.find("patternType");
            fills.back().share = pattern != nullptr ? foreground_share(pattern) : 0.0;
        } else if (name == "fgColor") {
            fills.back().foreground = colour_reference(attributes);
        } else if (name == "bgColor") {
            fills.back().background = colour_reference(attributes);
        } else if (name == "gradientFill") {
            StoredFill& fill = fills.back();
            fill.gradient = true;
            const char* type = attributes.find("type");
            fill.shape = {type != nullptr && std::string_view(type) == "path",
                          fraction(attributes.find("left")), fraction(attributes.find("right")),
                          fraction(attributes.find("top")), fraction(attributes.find("bottom"))};
        } else if (name == "stop" && fills.back().stops.size() < max_stops) {
            if (++stops_ > max_stops_in_part) {
                throw Error(describe_ + "的数据已损坏：“" + part_ + "”部分的渐变有超过 " +
                            std::to_string(max_stops_in_part) + " 个色标");
            }
            const char* position = attributes.find("position");
            double value = position != nullptr ? std::strtod(position, nullptr) : 0.0;
            fills.back().stops.push_back({std::isfinite(value) ? value : 0.0, {}});
        } else if (name == "color" && !fills.back().stops.empty()) {
            fills.back().stops.back().colour = colour_reference(attributes);
        }
    }

    Error too_many(const std::string& what) const {
        return Error(describe_ + "的数据已损坏：“" + part_ + "”部分有超过 " +
                     std::to_string(max_entries) + " 个" + what);
    }

    const std::string& describe_;
    std::string part_;
    List list_ = List::other;  // the list being read
    std::size_t stops_ = 0;    // kept so far, in all gradients
};

}  // namespace

double foreground_share(std::string_view pattern) {
    // The patterns' dots and lines as spreadsheet applications draw them, by the share of the
    // cell they cover: seen from a little way off, a patterned cell is that mix of its two
    // colours.
    static constexpr struct {
        std::string_view name;
        double share;
    } shares[] = {
        {"none", 0.0},           {"solid", 1.0},
        {"gray0625", 0.0625},    {"gray125", 0.125},
        {"lightGray", 0.25},     {"mediumGray", 0.5},
        {"darkGray", 0.75},      {"lightHorizontal", 0.25},
        {"lightVertical", 0.25}, {"lightDown", 0.25},
        {"lightUp", 0.25},       {"lightGrid", 0.4375},
        {"lightTrellis", 0.375}, {"darkHorizontal", 0.5},
        {"darkVertical", 0.5},   {"darkDown", 0.5},
        {"darkUp", 0.5},         {"darkGrid", 0.5},
        {"darkTrellis", 0.75},
    };
    for (const auto& entry : shares) {
        if (entry.name == pattern) {
            return entry.share;
        }
    }
    return 1.0;
}

FormatFills read_format_fills(ZipReader& zip, std::string_view part, const ThemeColours& theme,
                              const std::string& describe) {
    StylesHandler handler(describe, part);
    handler.context.theme = theme;
    if (!part.empty() && zip.has(part)) {
        XmlStream xml(handler, describe, std::string(part));
        zip.read(part, max_styles_bytes, [&](std::string_view bytes) { xml.feed(bytes); });
        xml.finish();
    }

    std::vector<FormatFill> fill_colours;
    fill_colours.reserve(handler.fills.size());
    for (const StoredFill& fill : handler.fills) {
        fill_colours.push_back(colour_of(fill, handler.context));
    }
    FormatFills result;
    result.colours = handler.context;
    result.differential_fills = std::move(handler.differential_fills);
    result.fills_listed = fill_colours.size();
    result.formats_listed = handler.format_fills.size();
    result.formats.reserve(std::max<std::size_t>(1, handler.format_fills.size()));
    for (const std::uint32_t fill : handler.format_fills) {
        result.formats.push_back(fill < fill_colours.size() ? fill_colours[fill]
                                                            : FormatFill{no_fill, dangling_fill});
    }
    // Every workbook has its default format, listed or not.
    if (result.formats.empty()) {
        result.formats.emplace_back();
    }
    return result;
}

}  // namespace tavrelon::xlsx_reading
