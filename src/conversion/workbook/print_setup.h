#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xml.h"

namespace tavrelon::xlsx {

// A sheet's margins on paper, in inches, as a spreadsheet application's new sheet has them
// unless set.
struct PageMargins {
    double left = 0.7;
    double right = 0.7;
    double top = 0.75;
    double bottom = 0.75;
    double header = 0.3;
    double footer = 0.3;
};

// How a sheet is printed, beyond its margins: the paper, the scale, the text at the foot of
// each page, the columns and rows repeated on every page (print titles, kept by the workbook as
// a defined name), where pages break, and whether the pages are centred across the paper.
struct PrintSetup {
    // A4, the paper size code of the file format's list.
    static constexpr int a4 = 9;

    int paper_size = a4;
    bool landscape = false;
    // 10 to 400 percent.
    int scale = 100;
    // A footer as the file format writes it: &L, &C and &R start its left, centre and right
    // parts, &P is the page's number and &N the pages'.
    std::string footer;
    bool centred = false;
    // Pages break below each of these rows and right of each of these columns, from 0.
    std::vector<std::uint32_t> row_breaks;
    std::vector<std::uint32_t> column_breaks;
};

// The sheet's elements that say how it prints, each as the file format orders them.
void print_options(XmlText& xml, const PrintSetup& setup);
void page_margins(XmlText& xml, const PageMargins& margins);
void page_setup(XmlText& xml, const PrintSetup& setup);
void header_footer(XmlText& xml, const PrintSetup& setup);
void page_breaks(XmlText& xml, const PrintSetup& setup);

}  // namespace tavrelon::xlsx
