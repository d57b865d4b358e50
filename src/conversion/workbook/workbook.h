#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour/rgb.h"
#include "format.h"
#include "platform/file_replace.h"
#include "worksheet.h"

namespace tavrelon::xlsx {

// The properties of a new cell format.
struct FormatProperties {
    // Background colour; the cell is filled solid in it.
    Rgb bg_color = 0;
};

// An Office Open XML workbook (.xlsx) with one worksheet, built in memory and written to its
// path only by close(). close() writes a temporary file beside the path and moves it over the
// path once complete (see file_replace.h), so a failed or interrupted write leaves any earlier
// file there untouched.
class Workbook {
  public:
    // Creates a workbook for a path. Nothing is written to disk yet.
    explicit Workbook(std::filesystem::path path);
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Adds the workbook's worksheet, named Sheet1 unless a name is given. A workbook holds one
    // worksheet; a second call throws std::logic_error.
    Worksheet& add_worksheet(std::string name = {});

    // Creates a cell format. Throws std::invalid_argument if bg_color is above 0xFFFFFF.
    Format add_format(const FormatProperties& properties);

    // Creates the cell format of numbers shown small enough to read inside a cell: the font
    // `points` high, centred, shrunk further where a number would not fit. It has no fill. A
    // workbook has at most one, created before any format with a fill; otherwise throws
    // std::logic_error.
    Format add_number_format(double points);

    // Creates the differential format that writes a cell's text white and changes nothing else,
    // for numbers on a colour scale's dark end: the scale's fill still shows. A workbook has at
    // most one; a second call throws std::logic_error.
    DifferentialFormat add_white_text_format();

    // The number of cell formats with a fill created so far.
    std::size_t format_count() const { return fills_.size(); }

    // The cell formats and the fills that the written file holds, the defaults included: the
    // default format, and the two fills the file format reserves, come before ours.
    std::size_t cell_formats_in_file() const { return fills_.size() + 1 + (number_font_ ? 1 : 0); }
    std::size_t fills_in_file() const { return fills_.size() + 2; }

    // Throws Error naming the file if close() could not write it as things stand: the folder is
    // missing or cannot be written, or a folder or read-only file is in the way. Writes nothing;
    // close() then looks again only at what may have changed meanwhile.
    void check_writable();

    // Throws Error naming the file if a file is there that is neither a workbook nor empty
    // (told by its content): a workbook replaces nothing else. close() looks again.
    void check_replaceable_content();

    // Writes the workbook file, checking first if check_writable() has not. Throws Error naming
    // the file if it cannot be written.
    void close();

  private:
    void write_package(const std::filesystem::path& file);

    std::filesystem::path path_;
    std::optional<WholeFileTarget> target_;  // once checked
    std::unique_ptr<Worksheet> sheet_;
    // The font size of the number format (format 1), when there is one.
    std::optional<double> number_font_;
    bool white_text_ = false;  // whether the white text format (differential format 0) exists
    // Per format with a fill, format i + 1 (i + 2 after a number format) using fills_[i].
    std::vector<Rgb> fills_;
    bool closed_ = false;
};

}  // namespace tavrelon::xlsx
