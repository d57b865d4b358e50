#include "colour_scales.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "conversion_limits.h"

namespace tavrelon::xlsx_reading {

namespace {

constexpr std::uint32_t no_rule = UINT32_MAX;

// One end of a reference: its column and row (from 0), each where it is given.
struct Corner {
    std::optional<std::uint32_t> column;
    std::optional<std::uint32_t> row;
};

// "B3", "$B$3", "B" or "3", each with or without its $; std::nullopt if it is none of them or
// lies past the sheet.
std::optional<Corner> read_corner(std::string_view text) {
    Corner corner;
    if (text.starts_with('$')) {
        text.remove_prefix(1);
    }
    std::uint32_t column = 0;
    std::size_t letters = 0;
    for (; letters < text.size(); ++letters) {
        const char letter = static_cast<char>(text[letters] & ~0x20);  // in upper case
        if (letter < 'A' || letter > 'Z') {
            break;
        }
        if (letters == 3) {
            return std::nullopt;
        }
        column = column * 26 + static_cast<std::uint32_t>(letter - 'A' + 1);
    }
    if (letters > 0) {
        if (column > limits::sheet_columns) {
            return std::nullopt;
        }
        corner.column = column - 1;
        text.remove_prefix(letters);
        if (text.starts_with('$')) {
            text.remove_prefix(1);
            if (text.empty()) {
                return std::nullopt;
            }
        }
    }
    if (!text.empty()) {
        std::uint32_t row = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), row);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || row == 0 ||
            row > limits::sheet_rows) {
            return std::nullopt;
        }
        corner.row = row - 1;
    }
    if (!corner.column && !corner.row) {
        return std::nullopt;
    }
    return corner;
}

std::optional<CellRange> read_range(std::string_view text) {
    const std::size_t colon = text.find(':');
    const auto first = read_corner(text.substr(0, colon));
    if (!first) {
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        if (!first->column || !first->row) {
            return std::nullopt;
        }
        return CellRange{*first->row, *first->column, *first->row, *first->column};
    }
    const auto last = read_corner(text.substr(colon + 1));
    if (!last || first->column.has_value() != last->column.has_value() ||
        first->row.has_value() != last->row.has_value()) {
        return std::nullopt;
    }
    // A span of whole columns or whole rows runs across the sheet the other way.
    const std::uint32_t column_a = first->column.value_or(0);
    const std::uint32_t column_b = last->column.value_or(limits::sheet_columns - 1);
    const std::uint32_t row_a = first->row.value_or(0);
    const std::uint32_t row_b = last->row.value_or(limits::sheet_rows - 1);
    return CellRange{std::min(row_a, row_b), std::min(column_a, column_b), std::max(row_a, row_b),
                     std::max(column_a, column_b)};
}

// A number as the whole of an attribute, finite.
std::optional<double> plain_number(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<ScalePoint> read_point(const Attributes& attributes) {
    const char* type_text = attributes.find("type");
    if (type_text == nullptr) {
        return std::nullopt;
    }
    const std::string_view type(type_text);
    if (type == "min") {
        return ScalePoint{ScalePoint::Kind::lowest, 0.0};
    }
    if (type == "max") {
        return ScalePoint{ScalePoint::Kind::highest, 0.0};
    }
    // A formula is drawn only where it is a plain number.
    const ScalePoint::Kind kind = type == "num" || type == "formula" ? ScalePoint::Kind::number
                                  : type == "percent"                ? ScalePoint::Kind::percent
                                  : type == "percentile"             ? ScalePoint::Kind::percentile
                                                                     : ScalePoint::Kind::lowest;
    if (kind == ScalePoint::Kind::lowest) {
        return std::nullopt;
    }
    const auto value = plain_number(attributes.find("val"));
    if (!value) {
        return std::nullopt;
    }
    return ScalePoint{kind, *value};
}

// What a scale's points need from its cells' numbers.
struct Needs {
    bool extremes = false;
    bool percentiles = false;
};

Needs needs_of(const ColourScaleRule& rule) {
    Needs needs;
    for (const ScalePoint& point : rule.points) {
        needs.extremes |= point.kind != ScalePoint::Kind::number;
        needs.percentiles |= point.kind == ScalePoint::Kind::percentile;
    }
    return needs;
}

// The numbers a rule's cells hold, as far as its points need them.
struct Gathered {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    std::vector<double> numbers;  // only for percentiles
};

// The number `share` of the way from `low` to `high`. Where their distance passes the largest
// double (numbers near -1E308 and 1E308), each is weighed on its own, which cannot overflow for
// a share from 0 to 1.
double between(double low, double high, double share) {
    const double distance = high - low;
    if (std::isfinite(distance)) {
        return low + share * distance;
    }
    return low * (1 - share) + high * share;
}

// How far `number` lies from `low` towards `high` (low < number < high) times `range`:
// multiplied before divided, so that a scale over 0 to 255 gives each whole number back. Where
// that would pass the largest double (points near -1E308 and 1E308, or a distance times `range`
// past it), divided first, on the numbers scaled down by 2^10 so that no distance between them
// can overflow: only points this far apart take that way, and scaling them down is exact (a
// number small enough to lose digits by it counts for nothing beside them).
double part_of(double range, double number, double low, double high) {
    const double distance = high - low;
    const double part = range * (number - low);
    if (std::isfinite(distance) && std::isfinite(part)) {
        return part / distance;
    }
    constexpr double scale = 0x1p-10;
    return range * ((number * scale - low * scale) / (high * scale - low * scale));
}

// PERCENTILE.INC of sorted numbers at `share` (0 to 1): between the two nearest ranks.
double percentile(const std::vector<double>& sorted, double share) {
    const double rank = std::clamp(share, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return between(sorted[below], sorted[above], rank - static_cast<double>(below));
}

}  // namespace

std::optional<std::vector<CellRange>> read_cell_ranges(std::string_view sqref, std::size_t most) {
    std::vector<CellRange> ranges;
    while (ranges.size() <= most) {
        const std::size_t start = sqref.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        sqref.remove_prefix(start);
        const std::size_t end = std::min(sqref.find(' '), sqref.size());
        const auto range = read_range(sqref.substr(0, end));
        if (!range) {
            return std::nullopt;
        }
        ranges.push_back(*range);
        sqref.remove_prefix(end);
    }
    if (ranges.empty()) {
        return std::nullopt;
    }
    return ranges;
}

void ConditionalFormatsReader::start(std::string_view name, const Attributes& attributes) {
    if (name == "conditionalFormatting") {
        // One without a sqref (an extension's, which names its cells in an element) names no
        // cells that its rules could be drawn in.
        const char* sqref = attributes.find("sqref");
        sqref_ = sqref != nullptr ? std::optional<std::string>(sqref) : std::nullopt;
        ranges_.reset();
        ranges_read_ = false;
    } else if (name == "cfRule") {
        const char* type = attributes.find("type");
        if (type == nullptr || std::string_view(type) != "colorScale") {
            other_rule(type, attributes.find("dxfId"));
            return;
        }
        in_rule_ = true;
        readable_ = true;
        rule_ = {};
        // A rule without a priority that can be read comes after all that have one.
        rule_.priority = std::numeric_limits<std::int64_t>::max();
        if (const char* priority = attributes.find("priority")) {
            std::int64_t value = 0;
            const char* end = priority + std::strlen(priority);
            const auto result = std::from_chars(priority, end, value);
            if (result.ec == std::errc() && result.ptr == end) {
                rule_.priority = value;
            }
        }
    } else if (in_rule_ && name == "colorScale") {
        in_scale_ = true;
    } else if (in_scale_ && name == "cfvo") {
        const auto point = read_point(attributes);
        if (!point || rule_.rule.points.size() == 3) {
            readable_ = false;
            return;
        }
        rule_.rule.points.push_back(*point);
    } else if (in_scale_ && name == "color") {
        const ColourReference colour = colour_reference(attributes);
        if (colour.kind == ColourReference::Kind::unset || rule_.rule.colours.size() == 3) {
            readable_ = false;
            return;
        }
        rule_.rule.colours.push_back(colour);
    }
}

void ConditionalFormatsReader::end(std::string_view name) {
    if (name == "colorScale") {
        in_scale_ = false;
    } else if (name == "cfRule") {
        if (in_rule_) {
            close_rule();
        }
        in_rule_ = false;
        in_scale_ = false;
    } else if (name == "conditionalFormatting") {
        sqref_.reset();
        ranges_.reset();
        ranges_read_ = false;
    }
}

void ConditionalFormatsReader::other_rule(const char* type, const char* format) {
    // Data bars and icon sets draw in the cell by their own means, whatever format they name.
    if (type == nullptr || std::string_view(type) == "dataBar" ||
        std::string_view(type) == "iconSet" || format == nullptr) {
        ++formats_.undrawn;
        return;
    }
    std::uint32_t number = 0;
    const char* end = format + std::strlen(format);
    const auto result = std::from_chars(format, end, number);
    if (result.ec != std::errc() || result.ptr != end ||
        (formats_.format_rules.size() == max_rule_formats &&
         !formats_.format_rules.contains(number))) {
        ++formats_.undrawn;
        return;
    }
    ++formats_.format_rules[number];
}

std::size_t ConditionalFormats::undrawn_with(const std::vector<bool>& differential_fills) const {
    std::size_t rules = undrawn;
    for (const auto& [format, count] : format_rules) {
        if (format >= differential_fills.size() || differential_fills[format]) {
            rules += count;
        }
    }
    return rules;
}

void ConditionalFormatsReader::close_rule() {
    ColourScaleRule& rule = rule_.rule;
    if (!readable_ || rule.points.size() < 2 || rule.colours.size() != rule.points.size()) {
        ++formats_.undrawn;
        return;
    }
    if (!ranges_read_) {
        // Read once for all the rules of the conditionalFormatting, and only for colour scales.
        if (sqref_) {
            ranges_ = read_cell_ranges(*sqref_, max_scale_ranges);
        }
        ranges_read_ = true;
    }
    if (!ranges_) {
        ++formats_.undrawn;
        return;
    }
    if (ranges_->size() > max_scale_ranges - ranges_kept_) {
        formats_.past_bounds = true;
        return;
    }
    ranges_kept_ += ranges_->size();
    rule.ranges = *ranges_;
    rules_.push_back(std::move(rule_));
}

ConditionalFormats ConditionalFormatsReader::take() {
    std::stable_sort(rules_.begin(), rules_.end(), [](const Candidate& a, const Candidate& b) {
        return a.priority < b.priority;
    });
    if (!formats_.past_bounds) {
        for (Candidate& candidate : rules_) {
            formats_.colour_scales.push_back(std::move(candidate.rule));
        }
    }
    rules_.clear();
    return std::move(formats_);
}

ColourScalePainter::Sweep::Sweep(std::vector<Entry> entries) : entries_(std::move(entries)) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.range.first_row < b.range.first_row;
    });
}

bool ColourScalePainter::Sweep::move_to(std::size_t row) {
    bool changed = false;
    if (row > ends_after_) {
        std::erase_if(active_, [row](const Entry& entry) { return entry.range.last_row < row; });
        changed = true;
    }
    for (; next_ < entries_.size() && entries_[next_].range.first_row <= row; ++next_) {
        if (entries_[next_].range.last_row >= row) {
            active_.push_back(entries_[next_]);
            changed = true;
        }
    }
    if (changed) {
        ends_after_ = SIZE_MAX;
        for (const Entry& entry : active_) {
            ends_after_ = std::min<std::size_t>(ends_after_, entry.range.last_row);
        }
    }
    return changed;
}

ColourScalePainter::ColourScalePainter(std::vector<ColourScaleRule> rules,
                                       const SheetCanvas& canvas, const ColourContext& colours)
    : width_(canvas.width()) {
    if (canvas.width() == 0 || canvas.height() == 0) {
        return;
    }
    // The colours, and the ranges within the used range; rules that cannot be drawn go.
    std::vector<ColourScaleRule> kept;
    std::uint64_t area = 0;
    std::uint64_t percentile_area = 0;  // of the rules that keep their numbers for percentiles
    for (ColourScaleRule& rule : rules) {
        Scale scale;
        bool resolved = true;
        for (const ColourReference& reference : rule.colours) {
            // An automatic colour is the window's text colour.
            const ResolvedColour colour = resolve(reference, colours, 0x000000);
            resolved &= colour.rgb.has_value() && colour.dangling == 0;
            scale.colours.push_back(colour.rgb.value_or(0));
        }
        if (!resolved) {
            ++undrawn_;
            continue;
        }
        std::erase_if(rule.ranges, [&](const CellRange& range) {
            return range.first_row >= canvas.height() || range.first_column >= canvas.width();
        });
        const bool percentiles = needs_of(rule).percentiles;
        for (CellRange& range : rule.ranges) {
            range.last_row = static_cast<std::uint32_t>(
                std::min<std::size_t>(range.last_row, canvas.height() - 1));
            range.last_column = static_cast<std::uint32_t>(
                std::min<std::size_t>(range.last_column, canvas.width() - 1));
            const std::uint64_t range_area = std::uint64_t{range.last_row - range.first_row + 1} *
                                             (range.last_column - range.first_column + 1);
            area += range_area;
            percentile_area += percentiles ? range_area : 0;
        }
        rules_.push_back(std::move(scale));
        kept.push_back(std::move(rule));
    }
    const std::uint64_t cells = std::uint64_t{canvas.width()} * canvas.height();
    if (area > max_scale_area_per_cell * cells || percentile_area > cells) {
        past_bounds_ = true;
        rules_.clear();
        return;
    }

    // The lowest, highest and percentiles of each rule's numbers where its points need them,
    // each cell once however many of the rule's ranges cover it.
    std::vector<Needs> needs;
    std::vector<Sweep::Entry> gathered_entries;
    std::vector<Sweep::Entry> entries;
    for (std::uint32_t index = 0; index < kept.size(); ++index) {
        needs.push_back(needs_of(kept[index]));
        for (const CellRange& range : kept[index].ranges) {
            entries.push_back({range, index});
            if (needs.back().extremes) {
                gathered_entries.push_back({range, index});
            }
        }
    }
    std::vector<Gathered> gathered(kept.size());
    if (!gathered_entries.empty()) {
        Sweep sweep(std::move(gathered_entries));
        struct Span {
            std::uint32_t rule;
            std::uint32_t first;
            std::uint32_t last;
        };
        std::vector<Span> spans;  // each rule's columns in the row, none covered twice
        canvas.each_number_row([&](std::size_t row, const double* numbers) {
            if (sweep.move_to(row)) {
                spans.clear();
                for (const Sweep::Entry& entry : sweep.active()) {
                    spans.push_back(
                        {entry.rule, entry.range.first_column, entry.range.last_column});
                }
                std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
                    return a.rule != b.rule ? a.rule < b.rule : a.first < b.first;
                });
                std::size_t merged = 0;
                for (const Span& span : spans) {
                    if (merged > 0 && spans[merged - 1].rule == span.rule &&
                        span.first <= spans[merged - 1].last + 1) {
                        spans[merged - 1].last = std::max(spans[merged - 1].last, span.last);
                    } else {
                        spans[merged++] = span;
                    }
                }
                spans.resize(merged);
            }
            for (const Span& span : spans) {
                Gathered& into = gathered[span.rule];
                for (std::size_t x = span.first; x <= span.last; ++x) {
                    const double number = numbers[x];
                    if (std::isnan(number)) {
                        continue;
                    }
                    into.lowest = std::min<double>(into.lowest, number);
                    into.highest = std::max<double>(into.highest, number);
                    if (needs[span.rule].percentiles) {
                        into.numbers.push_back(number);
                    }
                }
            }
        });
    }

    for (std::size_t index = 0; index < kept.size(); ++index) {
        Gathered& numbers = gathered[index];
        std::sort(numbers.numbers.begin(), numbers.numbers.end());
        // A rule whose cells hold no number colours none, whatever its points.
        const bool none = numbers.lowest > numbers.highest;
        for (const ScalePoint& point : kept[index].points) {
            double at = point.value;
            switch (point.kind) {
                case ScalePoint::Kind::number:
                    break;
                case ScalePoint::Kind::lowest:
                    at = none ? 0.0 : numbers.lowest;
                    break;
                case ScalePoint::Kind::highest:
                    at = none ? 0.0 : numbers.highest;
                    break;
                case ScalePoint::Kind::percent:
                    at = none ? 0.0 : between(numbers.lowest, numbers.highest, point.value / 100);
                    break;
                case ScalePoint::Kind::percentile:
                    at = numbers.numbers.empty() ? 0.0
                                                 : percentile(numbers.numbers, point.value / 100);
                    break;
            }
            rules_[index].at.push_back(at);
        }
    }
    if (!rules_.empty()) {
        sweep_.emplace(std::move(entries));
        winner_.assign(width_, no_rule);
    }
}

void ColourScalePainter::paint(std::size_t row, const double* numbers, std::uint8_t* rgb_row) {
    if (!sweep_) {
        return;
    }
    if (sweep_->move_to(row)) {
        // Rules come in the order they win: the lowest number is the winner.
        std::fill(winner_.begin(), winner_.end(), no_rule);
        for (const Sweep::Entry& entry : sweep_->active()) {
            for (std::size_t x = entry.range.first_column; x <= entry.range.last_column; ++x) {
                winner_[x] = std::min(winner_[x], entry.rule);
            }
        }
    }
    if (sweep_->active().empty()) {
        return;
    }
    for (std::size_t x = 0; x < width_; ++x) {
        const std::uint32_t rule = winner_[x];
        if (rule == no_rule || std::isnan(numbers[x])) {
            continue;
        }
        const Rgb rgb = colour_of(rules_[rule], numbers[x]);
        std::uint8_t* pixel = rgb_row + x * 3;
        pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
        pixel[2] = static_cast<std::uint8_t>(rgb);
    }
}

Rgb ColourScalePainter::colour_of(const Scale& scale, double number) {
    const std::vector<double>& at = scale.at;
    if (number <= at.front()) {
        return scale.colours.front();
    }
    if (number >= at.back()) {
        return scale.colours.back();
    }
    // Past the first point and short of the last: between the two points around it.
    std::size_t upper = 1;
    while (number > at[upper]) {
        ++upper;
    }
    const double low = at[upper - 1];
    const double high = at[upper];
    if (high <= low) {
        return scale.colours[upper];
    }
    const Rgb from = scale.colours[upper - 1];
    const Rgb to = scale.colours[upper];
    Rgb rgb = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double a = from >> shift & 0xFF;
        const double b = to >> shift & 0xFF;
        double value = a + part_of(b - a, number, low, high);
        if (std::isnan(value)) {
            // Points past any number a cell holds (a percent far past 100) leave nothing to mix.
            value = a;
        }
        rgb |= static_cast<Rgb>(std::lround(std::clamp(value, 0.0, 255.0))) << shift;
    }
    return rgb;
}

}  // namespace tavrelon::xlsx_reading
