"""Drawing workbooks back, checked with independent readers: openpyxl writes a workbook and
reports its fills, Python's zlib reads the PNG we draw, and the two must agree cell by cell.

The companion does not draw workbooks yet; the draw_back test driver calls the core.
"""
import colorsys
import os
import random
import struct
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

import openpyxl
from openpyxl.styles import Color, PatternFill
from openpyxl.styles.colors import COLOR_INDEX

DRAW_BACK = os.environ["TAVRELON_DRAW_BACK"]

# openpyxl's default theme in the order cells number it: lt1, dk1, lt2, dk2, accent1...
THEME = ["FFFFFF", "000000", "EEECE1", "1F497D", "4F81BD", "C0504D", "9BBB59", "8064A2",
         "4BACC6", "F79646", "0000FF", "800080"]


def read_png(path):
    """The pixels of an 8-bit RGB PNG without interlacing, as rows of (r, g, b)."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour_type, interlace) == (8, 2, 0)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                nearest = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))[2]
                line[i] = (line[i] + nearest) & 0xFF
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        previous = line
    return rows


def rgb_of(text):
    return tuple(int(text[-6:][i:i + 2], 16) for i in (0, 2, 4))


def shown_colour(fill):
    """The colour a cell's solid fill shows, worked out from what openpyxl reports."""
    if fill.fill_type != "solid":
        return (255, 255, 255)
    colour = fill.fgColor
    if colour.type == "rgb":
        rgb = rgb_of(colour.rgb)
    elif colour.type == "theme":
        rgb = rgb_of(THEME[colour.theme])
    else:
        rgb = rgb_of(COLOR_INDEX[colour.indexed])
    if colour.tint:
        hue, lightness, saturation = colorsys.rgb_to_hls(*(c / 255 for c in rgb))
        tint = colour.tint
        lightness = lightness * (1 + tint) if tint < 0 else lightness * (1 - tint) + tint
        rgb = tuple(round(c * 255) for c in colorsys.hls_to_rgb(hue, lightness, saturation))
    return rgb


class DrawBackTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def test_every_pixel_is_the_fill_openpyxl_reports(self):
        chance = random.Random(20261216)
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        width, height = 37, 23
        for row in range(1, height + 1):
            for column in range(1, width + 1):
                kind = chance.randrange(5)
                tint = chance.choice([0, 0, -0.5, -0.25, 0.4, 0.8])
                if kind == 0:
                    colour = Color(rgb="FF%06X" % chance.randrange(1 << 24), tint=tint)
                elif kind == 1:
                    colour = Color(theme=chance.randrange(12), tint=tint)
                elif kind == 2:
                    colour = Color(indexed=chance.randrange(64), tint=tint)
                elif kind == 3:
                    sheet.cell(row=row, column=column).value = row * column
                    continue
                else:
                    continue
                sheet.cell(row=row, column=column).fill = PatternFill("solid", fgColor=colour)
        # The last cell makes the used range whole.
        sheet.cell(row=height, column=width).value = "end"
        workbook.save(self.dir / "book.xlsx")

        result = subprocess.run([DRAW_BACK, self.dir / "book.xlsx", self.dir / "book.png"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        pixels = read_png(self.dir / "book.png")

        reported = openpyxl.load_workbook(self.dir / "book.xlsx").active
        self.assertEqual((len(pixels), len(pixels[0])), (reported.max_row, reported.max_column))
        for row in reported.iter_rows():
            for cell in row:
                drawn, expected = pixels[cell.row - 1][cell.column - 1], shown_colour(cell.fill)
                if cell.fill.fill_type == "solid" and cell.fill.fgColor.tint:
                    # A tinted component can land on a half, which the two ways of rounding it
                    # (Python rounds halves to even) may take either way.
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(drawn, expected)), 1,
                                         cell.coordinate)
                else:
                    self.assertEqual(drawn, expected, cell.coordinate)

    def test_a_sheet_with_conditional_formats_says_so_on_standard_error(self):
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        sheet["B2"] = 5
        sheet.conditional_formatting.add(
            "B2", openpyxl.formatting.rule.CellIsRule(operator="greaterThan", formula=["1"],
                                                      fill=PatternFill("solid", fgColor="FFFF0000")))
        workbook.save(self.dir / "book.xlsx")
        result = subprocess.run([DRAW_BACK, self.dir / "book.xlsx", self.dir / "book.png"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("条件格式", result.stderr)
        # The rule's red is not drawn: the cell shows no fill.
        self.assertEqual(read_png(self.dir / "book.png"), [[(255, 255, 255)] * 2] * 2)


if __name__ == "__main__":
    unittest.main()
