#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour_reference.h"
#include "sheet_canvas.h"
#include "xml_stream.h"

namespace tavrelon::xlsx_reading {

// A rectangle of cells, rows and columns from 0, both corners included.
struct CellRange {
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    std::uint32_t last_row = 0;
    std::uint32_t last_column = 0;
};

// The ranges of a sqref: references separated by spaces, each a cell ("B3") or two corners
// ("B3:D9", in either order), a whole column or row span ("B:D", "3:9"), with or without $.
// std::nullopt if it names none, or any reference cannot be read or lies past the sheet's
// columns and rows. Stops after `most` + 1 ranges, more than the caller takes: the rest is not
// read.
std::optional<std::vector<CellRange>> read_cell_ranges(std::string_view sqref, std::size_t most);

// Where a point of a colour scale lies, as stored (cfvo): a number, the lowest or highest number
// of the rule's cells, a percent of the way from the lowest to the highest, or a percentile of
// them.
struct ScalePoint {
    enum class Kind { number, lowest, highest, percent, percentile };
    Kind kind = Kind::number;
    double value = 0.0;  // the number, percent or percentile
};

// A colour scale rule as the sheet stores it, its colours before theme and palette are known.
struct ColourScaleRule {
    std::vector<CellRange> ranges;
    std::vector<ScalePoint> points;        // two or three
    std::vector<ColourReference> colours;  // one a point
};

// Bounds on what colour scales may cover, so that a small part cannot cost time or memory out
// of proportion to the sheet: far more ranges, and far more cells, than a sheet needs to colour
// each cell of its used range with a rule.
inline constexpr std::size_t max_scale_ranges = 1 << 18;
inline constexpr std::uint64_t max_scale_area_per_cell = 16;

// Bound on the differential formats that a sheet's other rules are told apart by: a workbook has
// a handful; rules applying one past them are counted undrawn whatever it sets.
inline constexpr std::size_t max_rule_formats = 1 << 12;

// A sheet's conditional formats as far as they can be drawn.
struct ConditionalFormats {
    // The colour scales that can be drawn, from the one that wins where several cover a cell
    // (the lowest priority number; the first in the part among equal ones) to the one that loses.
    std::vector<ColourScaleRule> colour_scales;
    // Rules that are not drawn: other kinds than colour scales (but those below), and colour
    // scales that cannot be read (points or colours missing, a point that is no number, a sqref
    // that names no cells).
    std::size_t undrawn = 0;
    // Rules of other kinds that apply a differential format (cell value rules and their like)
    // counted by its number (dxfId): whether they change a colour drawn depends on whether it
    // sets a fill, which only the styles part tells.
    std::map<std::uint32_t, std::size_t> format_rules;
    // The colour scales named more than max_scale_ranges ranges: none of them is drawn.
    bool past_bounds = false;

    // The rules not drawn that would change a cell's colour, given `differential_fills`, whether
    // each of the styles' differential formats sets a fill, by number: undrawn, and the rules whose
    // differential format sets a fill or is not listed. A rule whose format changes only the
    // text, its border or its number format changes no colour drawn.
    std::size_t undrawn_with(const std::vector<bool>& differential_fills) const;
};

// Collects the conditional formats of a sheet part from its elements, given from each
// conditionalFormatting element's start to its end, for the sheet handler that streams the part.
class ConditionalFormatsReader {
  public:
    // Takes the start of a conditionalFormatting element, or of an element within one.
    void start(std::string_view name, const Attributes& attributes);
    // Takes the end of one of them.
    void end(std::string_view name);

    // What was collected, the colour scales in the order they win.
    ConditionalFormats take();

  private:
    // A colour scale read whole, with its priority.
    struct Candidate {
        std::int64_t priority = 0;
        ColourScaleRule rule;
    };

    // Keeps the colour scale just read if it can be drawn, else counts it undrawn.
    void close_rule();
    // Counts a rule of another kind than colour scales, of type `type` and differential format
    // `format` (either null where the rule has none).
    void other_rule(const char* type, const char* format);

    std::optional<std::string> sqref_;              // of the conditionalFormatting being read
    std::optional<std::vector<CellRange>> ranges_;  // sqref_ read, once a colour scale needs it
    bool ranges_read_ = false;
    bool in_rule_ = false;   // a colour scale's cfRule
    bool in_scale_ = false;  // its colorScale
    bool readable_ = false;  // nothing in the rule so far keeps it from being drawn
    Candidate rule_;
    std::vector<Candidate> rules_;
    std::size_t ranges_kept_ = 0;
    ConditionalFormats formats_;
};

// A sheet's colour scales made ready to draw over its canvas: their colours resolved, each
// point's number found from the numbers of the cells the rule covers.
class ColourScalePainter {
  public:
    // Takes the rules (in the order they win) of the sheet drawn on `canvas`, its colours named
    // by `colours`. Ranges are clipped to the canvas's used range. Rules whose colours point
    // nowhere are left out and counted in undrawn(); when the clipped ranges together cover more
    // than max_scale_area_per_cell times the used range's cells, or those of rules with a
    // percentile point (which keep a copy of their numbers) more than its cells once, none is
    // drawn (past_bounds()).
    // Reads the canvas's numbers once where a rule's points need its lowest, highest or
    // percentiles.
    ColourScalePainter(std::vector<ColourScaleRule> rules, const SheetCanvas& canvas,
                       const ColourContext& colours);

    // Recolours the cells of row `row` that hold a number (numbers[x], NaN where none) and lie
    // in a rule, in the colour the winning rule gives the number. Rows come from the top; a row
    // left out holds no number.
    void paint(std::size_t row, const double* numbers, std::uint8_t* rgb_row);

    // Whether any rule is drawn.
    bool drawing() const { return !rules_.empty(); }
    std::size_t undrawn() const { return undrawn_; }
    bool past_bounds() const { return past_bounds_; }

  private:
    // A rule ready to draw: its points' numbers and colours in order.
    struct Scale {
        std::vector<double> at;
        std::vector<Rgb> colours;
    };

    // The ranges (with their rule) that cover a row, followed down the rows.
    class Sweep {
      public:
        struct Entry {
            CellRange range;
            std::uint32_t rule;
        };
        explicit Sweep(std::vector<Entry> entries);
        // Moves to `row`, below the last row moved to; true if the ranges covering it changed.
        bool move_to(std::size_t row);
        const std::vector<Entry>& active() const { return active_; }

      private:
        std::vector<Entry> entries_;  // by first row
        std::size_t next_ = 0;
        std::vector<Entry> active_;
        std::size_t ends_after_ = SIZE_MAX;  // the last row of the active range ending first
    };

    static Rgb colour_of(const Scale& scale, double number);

    std::size_t width_;
    std::vector<Scale> rules_;
    std::optional<Sweep> sweep_;
    std::vector<std::uint32_t> winner_;  // by column: the rule that colours it, or none
    std::size_t undrawn_ = 0;
    bool past_bounds_ = false;
};

}  // namespace tavrelon::xlsx_reading
