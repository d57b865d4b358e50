"""Writes openpyxl_styles.xlsx, a workbook as openpyxl stores fills, and openpyxl_styles.png,
the picture it should draw back as, worked out here from the colours as they are set, not by
Tavrelon's code: theme tints by Python's colorsys, indexed colours from openpyxl's own table.

Run with Debian's python3 (python3-openpyxl): python3 make_openpyxl_workbook.py
Both files are committed; this script says how they were made.
"""
import colorsys
import struct
import zlib
from pathlib import Path

import openpyxl
from openpyxl.styles import Color, PatternFill
from openpyxl.styles.colors import COLOR_INDEX

HERE = Path(__file__).resolve().parent

# openpyxl's default theme, as its writer stores it, in the order cells number it:
# lt1, dk1, lt2, dk2, accent1..6, hlink, folHlink.
THEME = ["FFFFFF", "000000", "EEECE1", "1F497D", "4F81BD", "C0504D", "9BBB59", "8064A2",
         "4BACC6", "F79646", "0000FF", "800080"]

# The workbook's own palette: the standard one with entries 2 to 5 changed.
PALETTE = list(COLOR_INDEX)
PALETTE[2:6] = ["00102030", "00405060", "00708090", "00A0B0C0"]

WIDTH, HEIGHT = 16, 12
WHITE = (255, 255, 255)


def rgb_of(hex_text):
    hex_text = hex_text[-6:]
    return tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))


def tinted(rgb, tint):
    """The colour with its HLS lightness moved toward black (tint < 0) or white (tint > 0)."""
    hue, lightness, saturation = colorsys.rgb_to_hls(*(c / 255 for c in rgb))
    lightness = lightness * (1 + tint) if tint < 0 else lightness * (1 - tint) + tint
    return tuple(round(c * 255) for c in colorsys.hls_to_rgb(hue, lightness, saturation))


def solid(**colour):
    return PatternFill("solid", fgColor=Color(**colour))


def main():
    workbook = openpyxl.Workbook()
    workbook._colors = PALETTE
    sheet = workbook.active
    expected = [[WHITE] * WIDTH for _ in range(HEIGHT)]

    def fill(row, column, fill_colour, colour):
        sheet.cell(row=row, column=column).fill = fill_colour
        expected[row - 1][column - 1] = colour

    # Column N has a style of its own: its cells show it wherever nothing else does.
    column_fill = rgb_of("FFC000")
    sheet.column_dimensions["N"].fill = solid(rgb="FFFFC000")
    for row in range(HEIGHT):
        expected[row][13] = column_fill

    # Row 1: rgb, with and without alpha.
    for column, text in enumerate(["FFFF0000", "FF00FF00", "FF0000FF", "FF123456", "00ABCDEF",
                                   "80FEDCBA", "FF000000", "FFFFFFFF", "FF7F7F7F"], start=1):
        fill(1, column, solid(rgb=text), rgb_of(text))
    # Row 2: the twelve theme colours as they are.
    for theme in range(12):
        fill(2, theme + 1, solid(theme=theme), rgb_of(THEME[theme]))
    # Row 3: theme colours with tints, as Excel's colour menu stores them.
    tints = [(4, -0.499984740745262), (4, -0.249977111117893), (4, 0.3999755851924192),
             (4, 0.5999938962981048), (4, 0.7999816888943144), (0, -4.9989318521683403E-2),
             (0, -0.14999847407452621), (0, -0.34998626667073579), (1, 0.499984740745262),
             (1, 0.249977111117893), (5, 0.3999755851924192), (9, -0.499984740745262),
             (3, 0.7999816888943144)]
    for column, (theme, tint) in enumerate(tints, start=1):
        fill(3, column, solid(theme=theme, tint=tint), tinted(rgb_of(THEME[theme]), tint))
    fill(3, 14, solid(rgb="FF3366FF"), rgb_of("3366FF"))
    # Rows 4, 5, 9 and 10: indexed colours 0 to 63, from the workbook's palette.
    for index in range(64):
        row = [4, 5, 9, 10][index // 16]
        fill(row, index % 16 + 1, solid(indexed=index), rgb_of(PALETTE[index]))
    # Row 6 has a style for its cells: cells without a style of their own show it, the column's
    # included; a cell with its own fill shows that.
    row_fill = rgb_of("92D050")
    sheet.row_dimensions[6].fill = solid(rgb="FF92D050")
    expected[5] = [row_fill] * WIDTH
    sheet.cell(row=6, column=2).value = 6
    fill(6, 4, solid(rgb="FF7030A0"), rgb_of("7030A0"))
    # Row 7: values without any fill stay white.
    for column in range(1, 9):
        sheet.cell(row=7, column=column).value = column
    # The last row and column hold one cell, so the used range is 16 x 12.
    fill(12, 16, solid(theme=8), rgb_of(THEME[8]))

    workbook.save(HERE / "openpyxl_styles.xlsx")
    write_png(HERE / "openpyxl_styles.png", expected)


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
