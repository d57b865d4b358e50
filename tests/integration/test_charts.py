"""Charts and palettes read back with openpyxl: each cell's code, fill, font and borders against
the picture, the numbered rows and columns, frozen panes, print titles and page breaks, the
legend's counts against the cells; palette files of each kind giving the same workbook; bad
palette files refused; and a chart drawn back to its picture.

Pictures are made of palette colours and of colours plainly nearest one, so that the code each
cell must hold is known without computing CIEDE2000 here.
"""
import os
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

import openpyxl

from pictures import write_png
from test_draw_back import read_png

CONVERT = os.environ["TAVRELON_CONVERT"]

# code, name, colour; one code in Chinese, wider than the others.
PALETTE = [
    ("A1", "黑", (0, 0, 0)),
    ("A2", "白", (255, 255, 255)),
    ("B7", "大红", (200, 30, 30)),
    ("C3", "藏青", (30, 30, 120)),
    ("绿9", "草绿", (123, 181, 67)),
    ("D4", "柠檬黄", (250, 230, 40)),
]

# A4 upright less the chart's margins (0.4 inch left and right, 0.5 top and bottom), in points.
PRINTABLE_WIDTH = (8.27 - 0.8) * 72
PRINTABLE_HEIGHT = (11.69 - 1.0) * 72


def convert(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


def write_csv(path, palette=PALETTE):
    lines = ["code,name,R,G,B"] + [f"{code},{name},{r},{g},{b}" for code, name, (r, g, b) in palette]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def picture(width, height):
    """Rows of palette colours in bands and stripes, with colours a few levels off a palette
    colour: each pixel's code is the second of the pair."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            code = (x // 3 + y // 4 + (x * y) % 5) % len(PALETTE)
            r, g, b = PALETTE[code][2]
            if (x + y) % 7 == 0:  # a little off, still nearest its own colour by far
                r, g, b = (min(255, max(0, c + (3 if c < 128 else -3))) for c in (r, g, b))
            row.append(((r, g, b), code))
        rows.append(row)
    return rows


def lightness(rgb):
    """CIE L* of an sRGB colour under D65."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = map(linear, rgb)
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    return 116 * (y ** (1 / 3) if y > (6 / 29) ** 3 else y / (3 * (6 / 29) ** 2) + 4 / 29) - 16


def rgb_of(colour):
    return tuple(int(colour.rgb[i:i + 2], 16) for i in (2, 4, 6))


def pixels_of_width(width):
    """A column's width in screen pixels from its stored width in characters (7-pixel digits)."""
    return round(width * 7)


class Charts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def make_chart(self, width, height, *options):
        self.rows = picture(width, height)
        write_png(self.dir / "图案.png", [[rgb for rgb, _ in row] for row in self.rows])
        write_csv(self.dir / "色板.csv")
        result = convert("图案.png", "--ratio", "1", "--chart", "--palette", "色板.csv", *options,
                         "-o", "图纸.xlsx", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Color_rounding_model", result.stdout)
        return openpyxl.load_workbook(self.dir / "图纸.xlsx")

    def test_each_cell_holds_its_colours_code_in_a_reading_colour_within_the_grid(self):
        width, height = 25, 23
        book = self.make_chart(width, height)
        self.assertEqual(book.sheetnames, ["图纸", "图例"])
        sheet = book["图纸"]
        thick = lambda i, n: i % 10 == 0
        for y, row in enumerate(self.rows):
            for x, (_, code) in enumerate(row):
                cell = sheet.cell(y + 2, x + 2)
                expected_code, _, rgb = PALETTE[code]
                with self.subTest(x=x, y=y):
                    self.assertEqual(cell.value, expected_code)
                    self.assertEqual(cell.data_type, "s")
                    self.assertEqual(rgb_of(cell.fill.fgColor), rgb)
                    self.assertEqual(rgb_of(cell.font.color), (255, 255, 255) if lightness(rgb) < 50 else (0, 0, 0))
                    sides = (cell.border.left, cell.border.right, cell.border.top, cell.border.bottom)
                    wanted = (x % 10 == 0, (x + 1) % 10 == 0 or x == width - 1,
                              y % 10 == 0, (y + 1) % 10 == 0 or y == height - 1)
                    self.assertEqual([side.style for side in sides],
                                     ["medium" if heavy else "thin" for heavy in wanted])
        # Numbered along the top and down the left, from 1, kept in view and printed on every page.
        self.assertEqual([sheet.cell(1, x + 2).value for x in range(width)], list(range(1, width + 1)))
        self.assertEqual([sheet.cell(y + 2, 1).value for y in range(height)], list(range(1, height + 1)))
        # The numbers on the thick lines stand out in bold.
        self.assertEqual([x + 1 for x in range(width) if sheet.cell(1, x + 2).font.b], [10, 20])
        self.assertEqual([y + 1 for y in range(height) if sheet.cell(y + 2, 1).font.b], [10, 20])
        self.assertIsNone(sheet.cell(1, 1).value)
        self.assertEqual(sheet.max_row, height + 1)
        self.assertEqual(sheet.max_column, width + 1)
        self.assertEqual(sheet.freeze_panes, "B2")
        self.assertEqual(sheet.print_title_rows, "$1:$1")
        self.assertEqual(sheet.print_title_cols, "$A:$A")
        self.assertEqual(sheet.page_setup.paperSize, 9)  # A4
        self.assertEqual(sheet.page_setup.orientation, "portrait")
        # Square cells, wide enough for the Chinese code (two digits' width a character).
        cell_pixels = pixels_of_width(sheet.column_dimensions["B"].width)
        self.assertAlmostEqual(sheet.row_dimensions[2].height or sheet.sheet_format.defaultRowHeight,
                               cell_pixels * 0.75)
        self.assertGreaterEqual(cell_pixels, 5 * 3 + 6)

        legend = book["图例"]
        rows = list(legend.iter_rows(values_only=True))
        self.assertEqual(rows[0], ("颜色", "代码", "名称", "颜色值", "数量", "占比"))
        counts = {}
        for row in self.rows:
            for _, code in row:
                counts[code] = counts.get(code, 0) + 1
        listed = rows[1:-1]
        self.assertEqual(len(listed), len(counts))
        self.assertEqual([r[4] for r in listed], sorted((r[4] for r in listed), reverse=True))
        for r, legend_row in zip(listed, legend.iter_rows(min_row=2, max_row=len(listed) + 1)):
            code = next(i for i, entry in enumerate(PALETTE) if entry[0] == r[1])
            self.assertEqual(r[2], PALETTE[code][1])
            self.assertEqual(r[3], "#%02X%02X%02X" % PALETTE[code][2])
            self.assertEqual(r[4], counts[code])
            self.assertAlmostEqual(r[5], counts[code] / (width * height))
            self.assertEqual(rgb_of(legend_row[0].fill.fgColor), PALETTE[code][2])
            self.assertEqual(legend_row[5].number_format, "0.00%")
        self.assertEqual(rows[-1][1], "合计")
        self.assertEqual(rows[-1][4], width * height)
        self.assertEqual(rows[-1][5], 1)
        self.assertEqual(legend.freeze_panes, "A2")

    def test_pages_hold_whole_blocks_as_many_as_fit_on_a4(self):
        for width, height, grid in ((95, 130, 10), (64, 70, 29), (40, 33, 5)):
            with self.subTest(width=width, height=height, grid=grid):
                sheet = self.make_chart(width, height, "--grid", grid)["图纸"]
                scale = sheet.page_setup.scale or 100
                self.assertGreaterEqual(scale, 50)
                cell = pixels_of_width(sheet.column_dimensions["B"].width) * 0.75
                title = pixels_of_width(sheet.column_dimensions["A"].width) * 0.75
                self.assertEqual(sheet.cell(2, grid + 1).border.right.style, "medium")
                self.assertEqual(sheet.cell(2, grid + 2).border.right.style,
                                 "medium" if grid == 1 or width == grid + 1 else "thin")
                for breaks, count, room, title_side in ((sheet.col_breaks, width, PRINTABLE_WIDTH, title),
                                                        (sheet.row_breaks, height, PRINTABLE_HEIGHT, cell)):
                    # A break's id is the first cell of the next page; the pictures start at the
                    # second row and column.
                    ids = [b.id for b in breaks.brk]
                    self.assertTrue(all(b.man for b in breaks.brk))
                    per_page = ids[0] - 1 if ids else count
                    self.assertEqual(ids, list(range(per_page + 1, count + 1, per_page)))
                    if ids:
                        self.assertEqual(per_page % grid, 0, "a page holds whole blocks")
                        self.assertLessEqual((title_side + per_page * cell) * scale / 100, room)
                        self.assertGreater((title_side + (per_page + grid) * cell) * scale / 100, room,
                                           "another block would have fitted")

    def test_drawn_back_a_chart_gives_its_picture_without_the_numbers(self):
        self.make_chart(21, 12, "--grid", "5")
        result = convert("图纸.xlsx", "-o", "画.png", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        pixels = read_png(self.dir / "画.png")
        self.assertEqual((len(pixels[0]), len(pixels)), (21, 12))
        self.assertEqual(pixels, [[PALETTE[code][2] for _, code in row] for row in self.rows])

    def test_palette_colours_are_exact_and_the_legend_follows_fills_too(self):
        # No chart: the cells are filled in the palette's colours, none rounded to 5.
        self.rows = picture(12, 9)
        write_png(self.dir / "p.png", [[rgb for rgb, _ in row] for row in self.rows])
        write_csv(self.dir / "色板.csv")
        result = convert("p.png", "--ratio", "1", "--palette", "色板.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Color_rounding_model", result.stdout)
        book = openpyxl.load_workbook(self.dir / "p.xlsx")
        self.assertEqual(book.sheetnames, ["Sheet1", "图例"])
        sheet = book["Sheet1"]
        self.assertEqual([[rgb_of(sheet.cell(y + 1, x + 1).fill.fgColor) for x in range(12)] for y in range(9)],
                         [[PALETTE[code][2] for _, code in row] for row in self.rows])
        self.assertIsNone(sheet.cell(1, 1).value)
        self.assertEqual(list(book["图例"].iter_rows(values_only=True))[-1][4], 12 * 9)

    def test_at_most_n_palette_colours_and_dithering_keep_to_the_palette(self):
        # A smooth gradient, drawn in at most 3 of the 6 colours, or dithered among all 6.
        write_png(self.dir / "g.png", [[(x * 8, y * 8, 128) for x in range(32)] for y in range(32)])
        write_csv(self.dir / "色板.csv")
        for options, most in ((["--colours", "3"], 3), (["--dither"], 6), (["--colours", "2", "--dither"], 2)):
            with self.subTest(options=options):
                result = convert("g.png", "--ratio", "1", "--chart", "--palette", "色板.csv", *options,
                                 "-o", "g.xlsx", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                book = openpyxl.load_workbook(self.dir / "g.xlsx")
                codes = {c.value for row in book["图纸"].iter_rows(min_row=2, min_col=2) for c in row}
                self.assertLessEqual(len(codes), most)
                self.assertTrue(codes <= {code for code, _, _ in PALETTE})
                legend = list(book["图例"].iter_rows(values_only=True))
                self.assertEqual({r[1] for r in legend[1:-1]}, codes)

    def test_a_chart_of_the_pictures_own_colours_numbers_them_most_used_first(self):
        # 3 parts red, 2 blue, 1 green (rounded to 5 as without a palette).
        write_png(self.dir / "p.png", [[(201, 0, 0)] * 3 + [(0, 0, 199)] * 2 + [(0, 160, 0)]] * 4)
        result = convert("p.png", "--ratio", "1", "--chart", "--colours", "4", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Color_rounding_model: 5.0", result.stdout)
        book = openpyxl.load_workbook(self.dir / "p.xlsx")
        self.assertEqual([c.value for c in book["图纸"][2][1:]], ["1", "1", "1", "2", "2", "3"])
        legend = list(book["图例"].iter_rows(values_only=True))
        self.assertEqual([r[1:5] for r in legend[1:-1]],
                         [("1", None, "#C80000", 12), ("2", None, "#0000C8", 8), ("3", None, "#00A000", 4)])

    def test_the_three_kinds_of_palette_file_give_the_same_workbook(self):
        colours = [rgb for _, _, rgb in PALETTE]
        hexes = ["#%02X%02X%02X" % rgb for rgb in colours]
        named = [f"色{i + 1}" for i in range(len(colours))]
        files = {
            # Without names: codes 1, 2, 3...
            "plain": {
                "a.csv": "\ufeffcode,name,R,G,B\r\n" + "".join(f"{i + 1},,{r},{g},{b}\r\n" for i, (r, g, b) in enumerate(colours)),
                "b.tsv": "".join(f"{i + 1}\t\t{h}\n" for i, h in enumerate(hexes)),
                "c.gpl": "GIMP Palette\nName: 试验\nColumns: 4\n# a comment\n" + "".join(f"{r:3} {g:3} {b:3}\n" for r, g, b in colours),
                "d.txt": "\n".join(hexes) + "\n\n",
            },
            "named": {
                "e.csv": "".join(f'{i + 1},"{n}",{h}\n' for i, (n, h) in enumerate(zip(named, hexes))),
                "f.gpl": "GIMP Palette\n" + "".join(f"{r} {g} {b}\t{n}\n" for (r, g, b), n in zip(colours, named)),
            },
        }
        self.rows = picture(14, 11)
        write_png(self.dir / "p.png", [[rgb for rgb, _ in row] for row in self.rows])
        for kind, palettes in files.items():
            books = {}
            for name, text in palettes.items():
                (self.dir / name).write_text(text, encoding="utf-8", newline="")
                result = convert("p.png", "--ratio", "1", "--chart", "--palette", name, "-o", name + ".xlsx", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                with zipfile.ZipFile(self.dir / (name + ".xlsx")) as book:
                    books[name] = {part: book.read(part) for part in book.namelist()}
            first = next(iter(books.values()))
            for name, parts in books.items():
                with self.subTest(kind=kind, palette=name):
                    self.assertEqual(parts, first)
            sheet = openpyxl.load_workbook(self.dir / (next(iter(palettes)) + ".xlsx"))["图纸"]
            self.assertEqual(sheet.cell(2, 2).value, str(self.rows[0][0][1] + 1))
            if kind == "named":
                legend = list(openpyxl.load_workbook(self.dir / "e.csv.xlsx")["图例"].iter_rows(values_only=True))
                self.assertEqual({r[2] for r in legend[1:-1]}, {named[int(r[1]) - 1] for r in legend[1:-1]})

    def test_a_bad_palette_file_writes_nothing_and_names_the_file_and_line(self):
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        many = "".join(f"#{i:06X}\n" for i in range(4097))
        for name, text, words in (
            ("缺少.csv", None, "找不到"),
            ("空.csv", "", "调色板文件“空.csv”"),
            ("大.csv", "A,a,256,0,0\n", "第 1 行"),
            ("坏.csv", "code,name,hex\nA,a,#00FF00\nB,b,#GG0000\n", "第 3 行"),
            ("少.csv", "A,a,1,2\n", "第 1 行"),
            ("重.csv", "A,a,1,2,3\nB,b,4,5,6\nA,c,7,8,9\n", "第 3 行"),
            ("多.txt", many, "4096"),
        ):
            with self.subTest(palette=name):
                if text is not None:
                    (self.dir / name).write_text(text, encoding="utf-8")
                before = sorted(p.name for p in self.dir.iterdir())
                result = convert("p.png", "--chart", "--palette", name, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("“" + name + "”", result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), before)


if __name__ == "__main__":
    unittest.main()
