#include "workbook_to_picture.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "conversion_limits.h"
#include "error.h"
#include "picture/png_writer.h"
#include "platform/file_handle.h"
#include "platform/file_replace.h"
#include "platform/path_text.h"
#include "workbook/colour_scales.h"
#include "workbook/container_kind.h"
#include "workbook/merged_cells.h"
#include "workbook/sheet_part.h"
#include "workbook/styles_part.h"
#include "workbook/theme_part.h"
#include "workbook/workbook_part.h"
#include "workbook/zip_reader.h"

namespace tavrelon {

namespace {

using namespace xlsx_reading;

std::string describe_workbook(const std::filesystem::path& path) {
    return "Excel文件" + quoted_path(path);
}

std::string describe_picture(const std::filesystem::path& path) {
    return "图片文件" + quoted_path(path);
}

// Throws the failure that says what the file is, unless it is a zip archive.
void refuse_unless_zip(std::FILE* file, const std::string& book) {
    switch (container_kind(file)) {
        case ContainerKind::zip:
            break;
        case ContainerKind::encrypted_workbook:
            throw Error(book +
                        "设置了打开密码（是加密的工作簿），无法读取；请在 Excel 里去掉密码后再画");
        case ContainerKind::old_workbook:
            throw Error(book +
                        "是旧版 Excel 97-2003 工作簿（.xls），不是 .xlsx 工作簿；请先在 "
                        "Excel 里另存为 .xlsx 再画");
        case ContainerKind::other_compound_file:
            throw Error(book + "是 OLE 复合文档（可能是旧版 Office 文件），但不是 Excel 工作簿");
        case ContainerKind::other:
            if (file_length(file) == 0) {
                throw Error(book + "是空的");
            }
            throw Error(book + "不是 Excel 工作簿（.xlsx）");
    }
}

// Throws the failure that says what a zip archive without a workbook part is.
[[noreturn]] void refuse_other_zip(ZipReader& zip, const std::string& describe) {
    const auto mimetype = zip.has("mimetype") ? zip.text("mimetype", 4096) : std::nullopt;
    if (mimetype && mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
        throw Error(describe +
                    "是 OpenDocument 电子表格（.ods），不是 .xlsx 工作簿；请先另存为 .xlsx 再画");
    }
    if (zip.has("xl/workbook.bin")) {
        throw Error(describe +
                    "是 Excel 二进制工作簿（.xlsb），不是 .xlsx 工作簿；请先另存为 "
                    ".xlsx 再画");
    }
    throw Error(describe + "是 zip 压缩包，但不是 Excel 工作簿（里面没有 xl/workbook.xml）");
}

// A sheet's cells and the fills of their formats.
struct DrawableSheet {
    xlsx_reading::SheetCells cells;
    FormatFills fills;
};

// The warnings for cells drawn past references that point nowhere: what was wrong, how many
// cells it touched and how they were drawn, one line a kind. `sheet` names the sheet.
std::vector<std::string> dangling_warnings(const DanglingCells& cells, const FormatFills& fills,
                                           const std::string& sheet) {
    const std::string reasons[dangling_kinds] = {
        "用了样式里没有的单元格格式（样式里列出了 " + std::to_string(fills.formats_listed) +
            " 个单元格格式），画成了白色",
        "的格式用了样式里没有的填充（样式里列出了 " + std::to_string(fills.fills_listed) +
            " 个填充），画成了白色",
        "的填充用了调色板里没有的颜色编号，这种颜色画成了白色",
        "的填充用了主题里没有的主题颜色编号（主题只有 12 种颜色），这种颜色画成了白色",
        "的填充颜色的色调（tint）不是 -1 到 1 之间的数，按没有色调画出",
    };
    std::vector<std::string> warnings;
    for (std::size_t kind = 0; kind < cells.size(); ++kind) {
        if (cells[kind] > 0) {
            warnings.push_back("注意：" + sheet + "有 " + std::to_string(cells[kind]) +
                               " 个单元格" + reasons[kind] + "\n");
        }
    }
    return warnings;
}

// Reads the styles (with the theme) on a second thread, through a second handle on the file,
// while this one reads the sheet: the two do not depend on each other until the picture is
// drawn, and for a photo's workbook the styles are a tenth of the reading.
DrawableSheet read_sheet_and_styles(ZipReader& zip, const std::filesystem::path& workbook,
                                    const WorkbookParts& parts, const std::string& book) {
    FormatFills fills;
    std::exception_ptr styles_failure;
    std::thread styles_reader([&] {
        try {
            ZipReader styles_zip(open_to_read(workbook, "Excel文件", "Excel文件"), book);
            const ThemeColours theme = read_theme_colours(styles_zip, parts.theme, book);
            fills = read_format_fills(styles_zip, parts.styles, theme, book);
        } catch (...) {
            styles_failure = std::current_exception();
        }
    });
    std::optional<xlsx_reading::SheetCells> cells;
    try {
        cells = read_sheet(zip, parts.sheet, book);
    } catch (...) {
        styles_reader.join();
        throw;
    }
    styles_reader.join();
    if (styles_failure) {
        std::rethrow_exception(styles_failure);
    }
    return {std::move(*cells), std::move(fills)};
}

}  // namespace

DrawnWorkbook draw_workbook(const std::filesystem::path& workbook,
                            const std::filesystem::path& png) {
    const std::string book = describe_workbook(workbook);
    const std::string picture = describe_picture(png);
    std::error_code unknown;
    if (std::filesystem::equivalent(png, workbook, unknown)) {
        throw Error(picture + "就是要画的Excel文件本身，不能覆盖它");
    }
    // A folder that is missing or cannot be written fails now, before the workbook is read.
    const WholeFileTarget target(png, picture);

    FilePtr file = open_to_read(workbook, "Excel文件", "Excel文件");
    refuse_unless_zip(file.get(), book);
    if (!seek_file(file.get(), 0, SEEK_SET)) {
        throw Error("无法读取" + book + "：" + system_error_text(errno));
    }
    ZipReader zip(std::move(file), book);
    if (!zip.has(workbook_part_name)) {
        refuse_other_zip(zip, book);
    }
    const WorkbookParts parts = read_workbook_parts(zip, book);
    DrawableSheet sheet = read_sheet_and_styles(zip, workbook, parts, book);
    SheetCanvas& canvas = sheet.cells.canvas;
    if (canvas.width() == 0) {
        throw Error(book + "的第一个工作表“" + parts.sheet_name + "”没有单元格，没有可画的内容");
    }
    // A merged area shows whole where its top-left cell is drawn, past the last cell too.
    MergedAreas& merged_areas = sheet.cells.merged_areas;
    const auto range = range_with_merged_areas(merged_areas.areas, canvas.width(), canvas.height());
    if (range) {
        canvas.extend(range->first, range->second);
    }

    // Cells coloured by colour scales take the scale's colour in place of their fill's.
    const ConditionalFormats& conditional = sheet.cells.conditional_formats;
    ColourScalePainter scales(std::move(sheet.cells.conditional_formats.colour_scales), canvas,
                              sheet.fills.colours);
    SheetCanvas::Recolour recolour;
    if (scales.drawing()) {
        recolour = [&](std::size_t row, const double* numbers, std::uint8_t* rgb_row) {
            scales.paint(row, numbers, rgb_row);
        };
    }

    // Merged areas show their top-left cell as drawn, its colour scale's colour included.
    MergedCellPainter merged(std::move(merged_areas.areas), canvas.width(), canvas.height());

    // Frozen rows and columns are titles kept in view, such as a chart's numbers, not picture:
    // they are left out, unless nothing else would be left.
    std::size_t title_rows = sheet.cells.frozen_rows;
    std::size_t title_columns = sheet.cells.frozen_columns;
    if (title_rows >= canvas.height() || title_columns >= canvas.width()) {
        title_rows = 0;
        title_columns = 0;
    }
    const std::size_t width = canvas.width() - title_columns;
    const std::size_t height = canvas.height() - title_rows;

    DanglingCells dangling{};
    target.write("新的图片", [&](const std::filesystem::path& temporary) {
        FilePtr out = create_temporary_file(temporary);
        if (!out) {
            throw write_failure(picture, system_error_text(errno));
        }
        PngWriter writer(out.get(), width, height, picture);
        std::size_t row_number = 0;
        dangling = canvas.emit(
            sheet.fills,
            [&](const std::uint8_t* row) {
                const std::uint8_t* drawn = merged.paint(row);
                if (row_number++ >= title_rows) {
                    writer.write_row(drawn + title_columns * 3);
                }
            },
            recolour);
        writer.finish();
        close_durably(std::move(out), picture);
    });

    const std::string first_sheet = book + "的第一个工作表“" + parts.sheet_name + "”";
    DrawnWorkbook drawn{width, height, dangling_warnings(dangling, sheet.fills, first_sheet)};
    if (conditional.past_bounds || scales.past_bounds()) {
        drawn.warnings.push_back("注意：" + first_sheet + "的色阶条件格式涉及的区域太多（超过 " +
                                 std::to_string(max_scale_ranges) +
                                 " 个区域，或覆盖的单元格超过所用区域的 " +
                                 std::to_string(max_scale_area_per_cell) +
                                 " 倍；用百分点值的色阶超过 1 倍），色阶显示的颜色没有画进图片\n");
    }
    if (scales.drawing() && sheet.cells.uncalculated_formulas > 0) {
        drawn.warnings.push_back(
            "注意：" + first_sheet + "有 " + std::to_string(sheet.cells.uncalculated_formulas) +
            " 个公式单元格没有保存计算结果（写它的程序没有计算公式），色阶没有按公式的结果"
            "给它们上色；在 Excel 里打开并保存后再画就能画出\n");
    }
    if (conditional.undrawn_with(sheet.fills.differential_fills) + scales.undrawn() > 0) {
        drawn.warnings.push_back("注意：" + first_sheet +
                                 "有条件格式，条件格式显示的颜色没有画进图片\n");
    }
    if (merged_areas.past_bounds > 0) {
        drawn.warnings.push_back("注意：" + first_sheet + "的合并单元格超过 " +
                                 std::to_string(max_merged_areas) + " 处，后面 " +
                                 std::to_string(merged_areas.past_bounds) + " 处没有按合并画出\n");
    }
    if (!range) {
        drawn.warnings.push_back("注意：" + first_sheet +
                                 "的合并单元格伸出了有内容的区域，整块画出会超过能画成图片的上限 " +
                                 std::to_string(limits::max_pixels) +
                                 " 个像素，只画出了有内容的区域里的部分\n");
    }
    if (const std::size_t undrawn = merged_areas.unreadable + merged.overlapping(); undrawn > 0) {
        drawn.warnings.push_back("注意：" + first_sheet + "有 " + std::to_string(undrawn) +
                                 " 处合并单元格的区域无法读取或与别的合并区域重叠（Excel "
                                 "不接受重叠的合并），没有按合并画出\n");
    }
    return drawn;
}

}  // namespace tavrelon
