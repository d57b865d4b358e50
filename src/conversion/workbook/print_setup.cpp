#include "print_setup.h"

#include <string>

#include "conversion_limits.h"

namespace tavrelon::xlsx {

namespace {

// Breaks below rows or right of columns: each a manual break across the whole sheet.
void breaks(XmlText& xml, std::string_view name, const std::vector<std::uint32_t>& after,
            std::uint32_t across) {
    if (after.empty()) {
        return;
    }
    const std::string count = std::to_string(after.size());
    xml.start(name, {{"count", count}, {"manualBreakCount", count}});
    const std::string max = std::to_string(across - 1);
    for (const std::uint32_t index : after) {
        // A break's id is the row or column after which the page ends, counted from 1.
        xml.empty("brk", {{"id", std::to_string(index + 1)}, {"max", max}, {"man", "1"}});
    }
    xml.end(name);
}

}  // namespace

void print_options(XmlText& xml, const PrintSetup& setup) {
    if (setup.centred) {
        xml.empty("printOptions", {{"horizontalCentered", "1"}});
    }
}

void page_margins(XmlText& xml, const PageMargins& margins) {
    xml.empty("pageMargins", {{"left", number_text(margins.left)},
                              {"right", number_text(margins.right)},
                              {"top", number_text(margins.top)},
                              {"bottom", number_text(margins.bottom)},
                              {"header", number_text(margins.header)},
                              {"footer", number_text(margins.footer)}});
}

void page_setup(XmlText& xml, const PrintSetup& setup) {
    xml.empty("pageSetup", {{"paperSize", std::to_string(setup.paper_size)},
                            {"scale", std::to_string(setup.scale)},
                            {"orientation", setup.landscape ? "landscape" : "portrait"}});
}

void header_footer(XmlText& xml, const PrintSetup& setup) {
    if (setup.footer.empty()) {
        return;
    }
    xml.start("headerFooter");
    xml.start("oddFooter");
    xml.text(setup.footer);
    xml.end("oddFooter");
    xml.end("headerFooter");
}

void page_breaks(XmlText& xml, const PrintSetup& setup) {
    breaks(xml, "rowBreaks", setup.row_breaks, limits::sheet_columns);
    breaks(xml, "colBreaks", setup.column_breaks, limits::sheet_rows);
}

}  // namespace tavrelon::xlsx
