"""Workbooks of numbers (--values grey and rgb) read back with openpyxl: each cell's number
against the picture's own colours, the colour scales' rules and ranges, the zoom, the columns and
the font; and drawn back with tavrelon-convert into a picture that shows the picture again.
"""
import os
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

import openpyxl
from openpyxl.utils import range_boundaries

from pictures import round_component, write_png
from test_draw_back import read_png

CONVERT = os.environ["TAVRELON_CONVERT"]


def convert(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


def grey_level(r, g, b):
    """ITU-R BT.601 luma, 0.299 R + 0.587 G + 0.114 B, rounded half up, in exact arithmetic."""
    thousandths = 299 * r + 587 * g + 114 * b
    return thousandths // 1000 + (1 if thousandths % 1000 >= 500 else 0)


def level(value, step):
    return value if step is None else round_component(value, step)


def picture_rows(width, height):
    """Colours over the whole range, the extremes and luma on a half among them."""
    rows = [[((x * 41 + y * 7) % 256, (y * 67 + x * 3) % 256, (x * y * 13 + 5) % 256) for x in range(width)]
            for y in range(height)]
    rows[0][0], rows[0][1], rows[1][0] = (0, 0, 0), (255, 255, 255), (1, 0, 3)  # luma 0.641
    rows[1][1] = (5, 0, 0)  # 1.495: down
    rows[1][2] = (0, 0, 50)  # 5.7: up; and a component on a rounding half below
    return rows


def cell_colour(cell):
    return tuple(int(cell.fill.fgColor.rgb[i:i + 2], 16) for i in (2, 4, 6))


def luminance(rgb):
    """WCAG's relative luminance of an sRGB colour."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = map(linear, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def white_reads_better_below(full):
    """The first level of a scale from black to `full` at which black text has at least the
    contrast ratio white text has on the scale's fill; 256 if there is none."""
    for level in range(256):
        fill = tuple(int(c * level / 255 + 0.5) for c in full)
        shade = luminance(fill) + 0.05
        if shade / 0.05 >= 1.05 / shade:
            return level
    return 256


def cells_of(sqref):
    """The cells (row, column), from 1, that a space-separated list of ranges names."""
    cells = []
    for reference in str(sqref).split():
        first_column, first_row, last_column, last_row = range_boundaries(reference)
        cells += [(r, c) for r in range(first_row, last_row + 1) for c in range(first_column, last_column + 1)]
    return cells


class ValuesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)
        self.width, self.height = 9, 6
        self.rows = picture_rows(self.width, self.height)
        write_png(self.dir / "p.png", self.rows)

    def tearDown(self):
        self.folder.cleanup()

    def values_sheet(self, *args):
        result = convert("p.png", "-o", "v.xlsx", *args, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return openpyxl.load_workbook(self.dir / "v.xlsx").active

    def test_each_cell_holds_its_pixels_grey_level_or_its_components(self):
        for values, rounding, step in (
            ("grey", [], 5),
            ("grey", ["--no-rounding"], None),
            ("grey", ["--step", "16"], 16),
            ("rgb", [], 5),
            ("rgb", ["--no-rounding"], None),
            ("rgb", ["--step", "0.5"], 0.5),
        ):
            with self.subTest(values=values, rounding=rounding):
                sheet = self.values_sheet("--ratio", "1", "--values", values, *rounding)
                across = 3 if values == "rgb" else 1
                self.assertEqual((sheet.max_row, sheet.max_column), (self.height, self.width * across))
                for y, row in enumerate(self.rows):
                    for x, (r, g, b) in enumerate(row):
                        if values == "grey":
                            expected = [level(grey_level(r, g, b), step)]
                        else:
                            expected = [level(r, step), level(g, step), level(b, step)]
                        got = [sheet.cell(y + 1, across * x + i + 1).value for i in range(across)]
                        self.assertEqual(got, expected, (x, y))
                        self.assertTrue(all(type(v) is int for v in got))

    def test_the_numbers_are_of_the_shrunk_picture_the_fills_show(self):
        # Halved by the window's ratio: the fills workbook without rounding gives each cell's
        # colour, and the numbers must be those colours' levels. Large enough that the sheet is
        # written in several pieces at once.
        write_png(self.dir / "p.png", picture_rows(501, 400))
        self.assertEqual(convert("p.png", "-o", "f.xlsx", "--no-rounding", cwd=self.dir).returncode, 0)
        fills = openpyxl.load_workbook(self.dir / "f.xlsx").active
        grey = self.values_sheet("--values", "grey")
        self.assertEqual(convert("p.png", "-o", "c.xlsx", "--values", "rgb", cwd=self.dir).returncode, 0)
        rgb = openpyxl.load_workbook(self.dir / "c.xlsx").active
        self.assertEqual((fills.max_row, fills.max_column), (200, 250))
        self.assertEqual((grey.max_row, grey.max_column), (200, 250))
        self.assertEqual((rgb.max_row, rgb.max_column), (200, 750))
        for y in range(1, 201):
            for x in range(1, 251):
                colour = cell_colour(fills.cell(y, x))
                self.assertEqual(grey.cell(y, x).value, round_component(grey_level(*colour)), (x, y))
                self.assertEqual([rgb.cell(y, 3 * x - 2 + i).value for i in range(3)],
                                 [round_component(c) for c in colour], (x, y))

    def assert_white_numbers(self, rule, full):
        """A cell value rule that writes the numbers white (and changes nothing else) below the
        level where black would read at least as well on the scale's fill."""
        self.assertEqual(rule.type, "cellIs")
        self.assertEqual(rule.operator, "lessThan")
        self.assertEqual(rule.formula, [str(white_reads_better_below(full))])
        self.assertEqual(rule.dxf.font.color.rgb, "FFFFFFFF")
        self.assertIsNone(rule.dxf.fill)
        self.assertIsNone(rule.stopIfTrue)

    def test_colour_scales_show_the_numbers(self):
        grey = self.values_sheet("--values", "grey", "--ratio", "1")
        rules = sorted(((rule.priority, str(formatting.sqref), rule) for formatting in grey.conditional_formatting
                        for rule in formatting.rules), key=lambda found: found[0])
        self.assertEqual([(priority, sqref) for priority, sqref, _ in rules], [(1, "A1:I6"), (2, "A1:I6")])
        rule = rules[0][2]
        self.assertEqual(rule.type, "colorScale")
        self.assertEqual([(point.type, float(point.val)) for point in rule.colorScale.cfvo],
                         [("num", 0.0), ("num", 255.0)])
        self.assertEqual([colour.rgb for colour in rule.colorScale.color], ["FF000000", "FFFFFFFF"])
        # White numbers below grey 118, where the grey darkens past WCAG's crossing point.
        self.assertEqual(white_reads_better_below((255, 255, 255)), 118)
        self.assert_white_numbers(rules[1][2], (255, 255, 255))

        rgb = self.values_sheet("--values", "rgb", "--ratio", "1")
        rules = sorted(((rule.priority, formatting.sqref, rule) for formatting in rgb.conditional_formatting
                        for rule in formatting.rules), key=lambda found: found[0])
        self.assertEqual([priority for priority, _, _ in rules], [1, 2, 3, 4, 5, 6])
        covered = set()
        channels = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
        for channel, (_, sqref, rule) in enumerate(rules[:3]):
            cells = cells_of(sqref)
            # Every row of every third column, from the channel's own.
            self.assertEqual(sorted(cells), [(r, c) for r in range(1, 7) for c in range(channel + 1, 28, 3)])
            covered |= set(cells)
            self.assertEqual([(point.type, float(point.val)) for point in rule.colorScale.cfvo],
                             [("num", 0.0), ("num", 255.0)])
            self.assertEqual([colour.rgb for colour in rule.colorScale.color],
                             ["FF000000", "FF%02X%02X%02X" % channels[channel]])
            # Its white numbers over the same cells, after all three scales.
            _, white_sqref, white = rules[3 + channel]
            self.assertEqual(sorted(cells_of(white_sqref)), sorted(cells))
            self.assert_white_numbers(white, channels[channel])
        self.assertEqual(len(covered), 6 * 27)
        # Pure blue is dark at every level, pure green light from 138, pure red from 237.
        self.assertEqual([white_reads_better_below(full) for full in channels], [237, 138, 256])

    def test_zoom_columns_and_the_numbers_font(self):
        write_png(self.dir / "p.png", picture_rows(40, 20))
        self.assertEqual(convert("p.png", "-o", "f.xlsx", cwd=self.dir).returncode, 0)
        fills = openpyxl.load_workbook(self.dir / "f.xlsx").active
        for values, width, font in (("grey", 1.7109375, 4), ("rgb", 0.5703125, 2)):
            with self.subTest(values=values):
                sheet = self.values_sheet("--values", values)
                # A pixel is as wide as a fill's cell, in one cell or three: the same zoom.
                self.assertEqual(sheet.sheet_view.zoomScale, fills.sheet_view.zoomScale)
                self.assertEqual(sheet.sheet_view.zoomScale, 400)
                self.assertEqual(sheet.column_dimensions["A"].width, width)
                self.assertEqual(sheet.sheet_format.defaultRowHeight, 9)
                cell = sheet.cell(3, 3)
                self.assertEqual(cell.font.sz, font)
                self.assertEqual((cell.alignment.horizontal, cell.alignment.vertical), ("center", "center"))
                self.assertTrue(cell.alignment.shrink_to_fit)
                self.assertIsNone(cell.fill.fgColor.rgb if cell.fill.fill_type else None)
        self.assertEqual(self.values_sheet("--values", "rgb", "--zoom", "150").sheet_view.zoomScale, 150)

    def test_a_picture_too_wide_for_three_cells_a_pixel_says_what_is_left_out(self):
        write_png(self.dir / "wide.png", [[(x % 256, 0, 9) for x in range(5463)]] * 2)
        result = convert("wide.png", "-o", "w.xlsx", "--ratio", "1", "--values", "rgb", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("每个像素占 3 列，工作表最多放得下 5461 列、1048576 行像素，右边 2 列、下边 0 行像素没有画进表格",
                      result.stderr)
        with zipfile.ZipFile(self.dir / "w.xlsx") as book:
            sheet = book.read("xl/worksheets/sheet1.xml").decode()
        self.assertIn('<dimension ref="A1:XFC2"/>', sheet)
        self.assertIn('<col min="5002" max="16383" width="0.5703125" customWidth="1"/>', sheet)
        grey = convert("wide.png", "-o", "g.xlsx", "--ratio", "1", "--values", "grey", cwd=self.dir)
        self.assertEqual(grey.returncode, 0, grey.stderr)
        self.assertEqual(grey.stderr, "")
        # --width counts pixels with rgb: the most that fit are 5461, which leave nothing out.
        fitting = convert("wide.png", "-o", "f.xlsx", "--width", "5461", "--values", "rgb", cwd=self.dir)
        self.assertEqual(fitting.returncode, 0, fitting.stderr)
        self.assertEqual(fitting.stderr, "")
        with zipfile.ZipFile(self.dir / "f.xlsx") as book:
            self.assertIn('<dimension ref="A1:XFC', book.read("xl/worksheets/sheet1.xml").decode()[:2000])

    def test_drawn_back_the_scales_show_the_picture(self):
        for values, step in (("grey", 5), ("rgb", 5), ("rgb", None)):
            with self.subTest(values=values, step=step):
                rounding = ["--no-rounding"] if step is None else []
                sheet = self.values_sheet("--ratio", "1", "--values", values, *rounding)
                result = convert("v.xlsx", "-o", "drawn.png", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Every rule is a colour scale that is drawn: nothing to warn of.
                self.assertEqual(result.stderr, "")
                drawn = read_png(self.dir / "drawn.png")
                across = 3 if values == "rgb" else 1
                self.assertEqual((len(drawn), len(drawn[0])), (self.height, self.width * across))
                for y, row in enumerate(self.rows):
                    for x, colour in enumerate(row):
                        if values == "grey":
                            v = sheet.cell(y + 1, x + 1).value
                            self.assertEqual(drawn[y][x], (v, v, v))
                            self.assertLessEqual(abs(v - grey_level(*colour)), 3)
                        else:
                            cells = drawn[y][3 * x:3 * x + 3]
                            self.assertEqual(cells, [(cells[0][0], 0, 0), (0, cells[1][1], 0), (0, 0, cells[2][2])])
                            shown = (cells[0][0], cells[1][1], cells[2][2])
                            allowed = 0 if step is None else 3
                            self.assertTrue(all(abs(a - b) <= allowed for a, b in zip(shown, colour)),
                                            (x, y, shown, colour))


if __name__ == "__main__":
    unittest.main()
