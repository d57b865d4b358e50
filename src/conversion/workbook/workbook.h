#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "colour/rgb.h"
#include "format.h"
#include "package_parts.h"
#include "platform/file_replace.h"
#include "shared_strings.h"
#include "styles.h"
#include "worksheet.h"

namespace tavrelon::xlsx {

// An Office Open XML workbook (.xlsx) of one worksheet or more, built in memory and written to
// its path only by close(). close() writes a temporary file beside the path and moves it over
// the path once complete (see file_replace.h), so a failed or interrupted write leaves any
// earlier file there untouched.
class Workbook {
  public:
    // Creates a workbook for a path. Nothing is written to disk yet.
    explicit Workbook(std::filesystem::path path);
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Adds a worksheet after the others, named Sheet1, Sheet2... unless a name is given. The
    // first is the one the workbook opens at. Throws std::invalid_argument for a name another
    // sheet has.
    Worksheet& add_worksheet(std::string name = {});

    // Creates a cell format. Fonts, fills and borders that formats share are listed once.
    // Throws std::invalid_argument for a colour above 0xFFFFFF.
    Format add_format(const FormatProperties& properties);

    // Creates the cell format of numbers shown small enough to read inside a cell: the font
    // `points` high, centred, shrunk further where a number would not fit. It has no fill. A
    // workbook has at most one, created before any other format; otherwise throws
    // std::logic_error.
    Format add_number_format(double points);

    // Creates the differential format that writes a cell's text white and changes nothing else,
    // for numbers on a colour scale's dark end: the scale's fill still shows. A workbook has at
    // most one; a second call throws std::logic_error.
    DifferentialFormat add_white_text_format();

    // The handle of a text for text cells, in the workbook's shared string table.
    SharedString add_string(std::string_view text) { return strings_.add(text); }

    // Names `formula`, a reference, for the sheet at `sheet` (from 0), or for the workbook.
    // "_xlnm.Print_Titles" for a sheet gives the rows and columns printed on every page.
    void define_name(std::string name, std::string formula,
                     std::optional<std::uint32_t> sheet = {});

    // The number of cell formats created so far, the number format aside.
    std::size_t format_count() const { return tables_.formats.size(); }
    // The number of fill colours the formats use.
    std::size_t fill_count() const { return tables_.fills.size(); }

    // The cell formats and the fills that the written file holds, the defaults included: the
    // default format, and the two fills the file format reserves, come before ours.
    std::size_t cell_formats_in_file() const {
        return tables_.formats.size() + 1 + (tables_.number_format ? 1 : 0);
    }
    std::size_t fills_in_file() const { return tables_.fills.size() + 2; }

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
    // The position of a font, fill or border in its table, added if new; 0 for the default.
    std::uint32_t font_of(const Font& font);
    std::uint32_t fill_of(std::optional<Rgb> colour);
    std::uint32_t border_of(const Border& border);

    std::filesystem::path path_;
    std::optional<WholeFileTarget> target_;  // once checked
    std::vector<std::unique_ptr<Worksheet>> sheets_;
    StyleTables tables_;
    std::unordered_map<Rgb, std::uint32_t> fill_positions_;
    SharedStrings strings_;
    std::vector<DefinedName> names_;
    bool closed_ = false;
};

}  // namespace tavrelon::xlsx
