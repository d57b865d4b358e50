"""Drawing workbooks back with tavrelon-convert, checked with independent readers: openpyxl
writes a workbook and reports its fills, Python's zlib reads the PNG we draw, and the two must
agree cell by cell; and our own workbooks of pictures made here come back as the pictures.
"""
import colorsys
import os
import random
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib
from pathlib import Path

import openpyxl
from openpyxl.formatting.rule import ColorScaleRule
from openpyxl.styles import Color, PatternFill
from openpyxl.styles.colors import COLOR_INDEX

from pictures import round_component, write_png

CONVERT = os.environ["TAVRELON_CONVERT"]


def convert(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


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


def chunks_of(path):
    """The kinds and contents of a PNG's chunks, in order."""
    data = Path(path).read_bytes()
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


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


def with_zip64_sizes(source, target, part, both=True, stored=False):
    """Copies a zip archive, giving `part` its sizes in Zip64 extra fields (0xFFFFFFFF in the
    headers), as writers do for entries that may pass 4 GiB: both sizes, or only the
    uncompressed one; the part deflated, or stored as it is."""
    out, directory = bytearray(), bytearray()
    with zipfile.ZipFile(source) as archive:
        for info in archive.infolist():
            data = archive.read(info.filename)
            method, packed = 8, data
            if not (stored and info.filename == part):
                packer = zlib.compressobj(6, zlib.DEFLATED, -15)
                packed = packer.compress(data) + packer.flush()
            else:
                method = 0
            name, crc, offset = info.filename.encode(), zlib.crc32(data), len(out)
            sizes = (len(packed), len(data))
            local_extra = central_extra = b""
            if info.filename == part and both:
                local_extra = central_extra = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
                sizes = (0xFFFFFFFF, 0xFFFFFFFF)
            elif info.filename == part:
                # The field holds only what the header marks, and ends with it.
                local_extra = central_extra = struct.pack("<HHQ", 1, 8, len(data))
                sizes = (len(packed), 0xFFFFFFFF)
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, *sizes, len(name),
                               len(local_extra)) + name + local_extra + packed
            directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc, *sizes,
                                     len(name), len(central_extra), 0, 0, 0, 0, offset) + name + central_extra
    count = len(archive.infolist())
    out += directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), len(out), 0)
    Path(target).write_bytes(out)


def with_zip64_end(archive):
    """The archive with a Zip64 end record and its locator before its end record, as writers of
    archives that may pass 4 GiB or 65,535 entries put them."""
    end = archive.rindex(b"PK\x05\x06")
    _, _, _, entries, _, size, offset, _ = struct.unpack("<IHHHHIIH", archive[end:end + 22])
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    return archive[:end] + record + locator + archive[end:]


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

        result = convert(self.dir / "book.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout, f"转换中，请稍后。。。\n已画成图片“{self.dir / 'book.png'}”：{width} × {height} 像素\n"
                                        "转换完成\n")
        pixels = read_png(self.dir / "book.png")
        # Its colours are sRGB, and it says so before its pixels, perceptual intent as any.
        kinds = [kind for kind, _ in chunks_of(self.dir / "book.png")]
        self.assertIn((b"sRGB", b"\0"), chunks_of(self.dir / "book.png"))
        self.assertLess(kinds.index(b"sRGB"), kinds.index(b"IDAT"))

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
        result = convert(self.dir / "book.xlsx", "-o", self.dir / "drawn.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("条件格式", result.stderr)
        # The rule's red is not drawn: the cell shows no fill.
        self.assertEqual(read_png(self.dir / "drawn.png"), [[(255, 255, 255)] * 2] * 2)

    def test_numbers_in_openpyxls_colour_scales_are_drawn_in_the_scales_colours(self):
        # Numbers in quarters, which a float holds exactly, and a few texts, which keep their
        # fill. A scale from the lowest through the 40th percentile to the highest over A1:F4; in
        # row 5 one from 0 to 100 that loses to it in F5, where both lie.
        random.seed(7)
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        for row in sheet.iter_rows(min_row=1, max_row=5, max_col=6):
            for cell in row:
                cell.value = random.randint(-40, 480) / 4 if random.random() > 0.15 else "text"
        low, middle, high = (200, 30, 10), (250, 250, 250), (20, 90, 200)
        sheet.conditional_formatting.add("A1:F4 F5", ColorScaleRule(
            start_type="min", start_color="FF%02X%02X%02X" % low,
            mid_type="percentile", mid_value=40, mid_color="FF%02X%02X%02X" % middle,
            end_type="max", end_color="FF%02X%02X%02X" % high))
        sheet.conditional_formatting.add("A5:F5", ColorScaleRule(
            start_type="num", start_value=0, start_color="FF000000",
            end_type="num", end_value=100, end_color="FFFFFFFF"))
        workbook.save(self.dir / "book.xlsx")
        result = convert(self.dir / "book.xlsx", "-o", self.dir / "drawn.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

        def scale(number, points, colours):
            if number <= points[0]:
                return colours[0]
            if number >= points[-1]:
                return colours[-1]
            upper = next(i for i in range(1, len(points)) if number <= points[i])
            share = (number - points[upper - 1]) / (points[upper] - points[upper - 1])
            return tuple(int(a + (b - a) * share + 0.5) for a, b in zip(colours[upper - 1], colours[upper]))

        first = [cell.value for row in sheet["A1:F4"] for cell in row] + [sheet["F5"].value]
        first = sorted(value for value in first if not isinstance(value, str))
        rank = 0.4 * (len(first) - 1)
        below = int(rank)
        percentile = first[below] + (rank - below) * (first[min(below + 1, len(first) - 1)] - first[below])
        drawn = read_png(self.dir / "drawn.png")
        for row in sheet.iter_rows(min_row=1, max_row=5, max_col=6):
            for cell in row:
                if isinstance(cell.value, str):
                    expected = (255, 255, 255)
                elif cell.row < 5 or cell.column == 6:
                    expected = scale(cell.value, (first[0], percentile, first[-1]), (low, middle, high))
                else:
                    expected = scale(cell.value, (0, 100), ((0, 0, 0), (255, 255, 255)))
                self.assertEqual(drawn[cell.row - 1][cell.column - 1], expected, cell.coordinate)

    def test_merged_cells_show_their_top_left_cell_over_the_whole_area(self):
        # Every cell filled before the merging, which keeps the top-left cell's fill alone; the
        # numbers of E4:G6 under a grey scale, F4:G5 merged, where F4's number shows.
        chance = random.Random(20261218)
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        width, height = 8, 6
        for row in sheet.iter_rows(min_row=1, max_row=height, max_col=width):
            for cell in row:
                cell.fill = PatternFill("solid", fgColor="FF%06X" % chance.randrange(1 << 24))
                if cell.row >= 4 and 5 <= cell.column <= 7:
                    cell.value = chance.randrange(256)
        areas = ("A1:B2", "D2:F2", "H1:H6", "B4:D6", "F4:G5")
        for area in areas:
            sheet.merge_cells(area)
        sheet.conditional_formatting.add("E4:G6", ColorScaleRule(
            start_type="num", start_value=0, start_color="FF000000",
            end_type="num", end_value=255, end_color="FFFFFFFF"))
        workbook.save(self.dir / "book.xlsx")
        result = convert(self.dir / "book.xlsx", "-o", self.dir / "drawn.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

        reported = openpyxl.load_workbook(self.dir / "book.xlsx").active
        self.assertEqual(sorted(str(area) for area in reported.merged_cells.ranges), sorted(areas))
        drawn = read_png(self.dir / "drawn.png")
        self.assertEqual((len(drawn), len(drawn[0])), (height, width))
        for row in range(1, height + 1):
            for column in range(1, width + 1):
                shown = reported.cell(row, column)
                for area in reported.merged_cells.ranges:
                    if (row, column) in set(area.cells):
                        shown = reported.cell(area.min_row, area.min_col)
                if isinstance(shown.value, int) and shown.row >= 4 and 5 <= shown.column <= 7:
                    expected = (shown.value,) * 3
                else:
                    expected = shown_colour(shown.fill)
                self.assertEqual(drawn[row - 1][column - 1], expected, (row, column))

    def test_a_merged_area_past_the_last_cell_shows_whole(self):
        # openpyxl writes no cells for the rest of a merged area: the area still shows whole.
        workbook = openpyxl.Workbook()
        sheet = workbook.active
        sheet["A1"].fill = PatternFill("solid", fgColor="FFFF0000")
        sheet.merge_cells("A1:C3")
        workbook.save(self.dir / "book.xlsx")
        result = convert(self.dir / "book.xlsx", "-o", self.dir / "drawn.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_png(self.dir / "drawn.png"), [[(255, 0, 0)] * 3] * 3)

    def test_a_picture_converted_and_drawn_back_is_the_shrunk_and_rounded_picture(self):
        width, height = 10, 6
        rows = [[((x * 37 + y) % 256, (y * 53) % 256, (x * y * 11) % 256) for x in range(width)] for y in range(height)]
        write_png(self.dir / "p.png", rows)
        for options, expected in (
            ([], [[tuple(round_component((sum(rows[2 * y + dy][2 * x + dx][c] for dy in (0, 1) for dx in (0, 1)) + 2) // 4)
                         for c in range(3)) for x in range(width // 2)] for y in range(height // 2)]),
            (["--ratio", "1", "--no-rounding"], rows),
        ):
            with self.subTest(options=options):
                self.assertEqual(convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", *options).returncode, 0)
                drawn = convert(self.dir / "p.xlsx", "-o", self.dir / "back.png")
                self.assertEqual(drawn.returncode, 0, drawn.stderr)
                self.assertEqual(read_png(self.dir / "back.png"), expected)

    def test_the_picture_a_workbook_was_made_from_is_never_drawn_over(self):
        write_png(self.dir / "cat.png", [[(10, 20, 30), (40, 50, 60)]] * 2)
        original = (self.dir / "cat.png").read_bytes()
        self.assertEqual(convert(self.dir / "cat.png").returncode, 0)
        # cat.xlsx would be drawn back as cat.png beside it: the original picture stays.
        result = convert(self.dir / "cat.xlsx")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"图片文件“{self.dir / 'cat.png'}”已经存在", result.stderr)
        self.assertIn("-o", result.stderr)
        self.assertEqual((self.dir / "cat.png").read_bytes(), original)
        # Named with -o, only a PNG is drawn over: a workbook there is a slip of -o.
        (self.dir / "keep.xlsx").write_bytes((self.dir / "cat.xlsx").read_bytes())
        result = convert(self.dir / "cat.xlsx", "-o", self.dir / "keep.xlsx")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("不是 PNG 图片，没有覆盖它", result.stderr)
        self.assertEqual((self.dir / "keep.xlsx").read_bytes(), (self.dir / "cat.xlsx").read_bytes())
        # A PNG named with -o is what the user asked for.
        result = convert(self.dir / "cat.xlsx", "-o", self.dir / "cat.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_png(self.dir / "cat.png"), [[(25, 35, 45)]])  # halved and rounded

    def test_a_batch_mixes_pictures_and_workbooks(self):
        write_png(self.dir / "a.png", [[(10, 20, 30)] * 3] * 2)
        workbook = openpyxl.Workbook()
        workbook.active["B3"].fill = PatternFill("solid", fgColor="FF336699")
        workbook.save(self.dir / "b.xlsx")
        (self.dir / "out").mkdir()
        result = convert(self.dir / "a.png", self.dir / "b.xlsx", "-o", f"{self.dir / 'out'}/", "--ratio", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in (self.dir / "out").iterdir()), ["a.xlsx", "b.png"])
        white = (255, 255, 255)
        self.assertEqual(read_png(self.dir / "out" / "b.png"), [[white, white], [white, white], [white, (0x33, 0x66, 0x99)]])
        b = f"{self.dir / 'b.xlsx'}："
        self.assertIn(f"{b}已画成图片“{self.dir / 'out' / 'b.png'}”：2 × 3 像素\n", result.stdout)
        self.assertTrue(result.stdout.endswith("共 2 个文件：2 个转换完成，0 个转换失败\n"), result.stdout)
        # A picture whose workbook would be the workbook drawn back, or the other way round.
        write_png(self.dir / "b.png", [[(1, 2, 3)]])
        refused = convert(self.dir / "b.png", self.dir / "b.xlsx")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("没有转换任何图片", refused.stderr)

    def test_a_sheet_whose_sizes_are_in_zip64_fields_reads(self):
        # Our own workbooks give a sheet that may pass 4 GiB its sizes this way.
        write_png(self.dir / "p.png", [[(10, 20, 30), (200, 100, 50)], [(0, 0, 0), (255, 255, 255)]])
        self.assertEqual(convert(self.dir / "p.png", "--ratio", "1", "--no-rounding").returncode, 0)
        # Each field ends with the last size it holds, which must be read all the same.
        for name, both, stored in (("zip64", True, False), ("zip64_stored", True, True),
                                   ("zip64_one_size", False, False), ("zip64_one_size_stored", False, True)):
            with self.subTest(name=name):
                with_zip64_sizes(self.dir / "p.xlsx", self.dir / f"{name}.xlsx", "xl/worksheets/sheet1.xml",
                                 both=both, stored=stored)
                with zipfile.ZipFile(self.dir / f"{name}.xlsx") as archive:
                    self.assertIsNone(archive.testzip())
                result = convert(self.dir / f"{name}.xlsx")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_png(self.dir / f"{name}.png"),
                                 [[(10, 20, 30), (200, 100, 50)], [(0, 0, 0), (255, 255, 255)]])

    def test_files_that_are_no_workbook_to_draw_fail_saying_what_they_are(self):
        with zipfile.ZipFile(self.dir / "sheet.ods", "w") as archive:
            archive.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
            archive.writestr("content.xml", "<office:document-content/>")
        with zipfile.ZipFile(self.dir / "other.zip", "w") as archive:
            archive.writestr("readme.txt", "hello")
        # The start of an OLE compound file, what .xls and password-protected workbooks are.
        (self.dir / "old.xls").write_bytes(bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504))
        for name, words in (("sheet.ods", "OpenDocument"), ("other.zip", "不是 Excel 工作簿"),
                            ("old.xls", "OLE 复合文档")):
            with self.subTest(name=name):
                result = convert(self.dir / name, "-o", self.dir / "out.png")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.endswith("转换失败\n"), result.stderr)
                self.assertFalse((self.dir / "out.png").exists())

    def test_a_file_named_like_a_workbook_says_what_is_wrong_with_it(self):
        # Neither a zip nor a picture, such a file is taken for the workbook its name says; a
        # zip that lost its last bytes is incomplete, however much of its end is left.
        write_png(self.dir / "p.png", [[(10, 20, 30)]])
        self.assertEqual(convert(self.dir / "p.png").returncode, 0)
        whole = (self.dir / "p.xlsx").read_bytes()
        zip64 = with_zip64_end(whole)
        (self.dir / "zip64.xlsx").write_bytes(zip64)
        drawn = convert("zip64.xlsx", cwd=self.dir)
        self.assertEqual(drawn.returncode, 0, drawn.stderr)
        self.assertEqual(read_png(self.dir / "zip64.png"), [[(10, 20, 30)]])
        cuts = [(f"cut{cut}.xlsx", whole[:-cut], "Excel文件“{}”的数据已损坏：文件不完整") for cut in (1, 10, 18)]
        # Past the end record's signature, a Zip64 archive's locator still tells that it is cut.
        cuts += [(f"zip64_cut{cut}.xlsx", zip64[:-cut], "Excel文件“{}”的数据已损坏：文件不完整")
                 for cut in (19, 20, 22)]
        for name, content, words in [("empty.xlsx", b"", "Excel文件“{}”是空的"),
                                     ("text.xlsx", b"hello\n", "Excel文件“{}”不是 Excel 工作簿"),
                                     ("cut20.xlsx", whole[:-20], "Excel文件“{}”的数据已损坏")] + cuts:
            with self.subTest(name=name):
                (self.dir / name).write_bytes(content)
                result = convert(name, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words.format(name), result.stderr)
                self.assertNotIn("本身", result.stderr)
                self.assertEqual((self.dir / name).read_bytes(), content)
                self.assertFalse((self.dir / name).with_suffix(".png").exists())


if __name__ == "__main__":
    unittest.main()
