"""End-to-end checks of tavrelon-convert, reading its workbooks with openpyxl.

openpyxl is an independent reader: these tests do not trust our own writer's view of the file.
Pictures are PNGs made here with zlib, so the expected colours are known exactly.
"""
import os
import resource
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

import openpyxl
from openpyxl.utils import get_column_letter

from pictures import round_component, write_png

CONVERT = os.environ["TAVRELON_CONVERT"]
MAKE_PHOTO = os.environ["TAVRELON_MAKE_PHOTO"]


def write_bmp(path, rows):
    """Writes a 24-bit Windows bitmap, rows stored from the bottom; rows as for write_png."""
    height, width = len(rows), len(rows[0])
    stride = (3 * width + 3) // 4 * 4
    data = b"".join(
        bytes(c for pixel in row for c in (pixel[2], pixel[1], pixel[0])).ljust(stride, b"\0")
        for row in reversed(rows)
    )
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    Path(path).write_bytes(b"BM" + struct.pack("<IHHI", 14 + 40 + len(data), 0, 0, 54) + header + data)


def write_scan_claim_jpeg(path):
    """A progressive JPEG of 21 KB claiming 65000x2700 pixels in three components, whose one
    scan covers only the smallest component, one bit a block: a decoder that sets aside its
    coefficient buffers by the claim takes about 300 MB for it."""
    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data

    width, height = 65000, 2700
    quantisation = segment(0xDB, b"\x00" + bytes([1] * 64))
    frame = segment(0xC2, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x44\x00\x02\x11\x00\x03\x11\x00")
    huffman = segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    scan = segment(0xDA, b"\x01\x03\x00" + b"\x00\x00\x00")  # component 3, DC only
    blocks = ((width + 31) // 32) * ((height + 31) // 32)
    data = b"\x00" * ((blocks + 7) // 8 + 16)
    Path(path).write_bytes(b"\xff\xd8" + quantisation + frame + huffman + scan + data + b"\xff\xd9")


def convert(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


def temporary_files(folder):
    """The converter's temporary files (and folder probes) in a folder."""
    return sorted(p.name for p in Path(folder).iterdir() if p.name.startswith(".tavrelon-"))


def blocked_pipe():
    """A pipe that is full and that nobody reads: (read end, write end). A write blocks."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    for size in (65536, 4096, 1):
        try:
            while True:
                os.write(write_end, b"x" * size)
        except BlockingIOError:
            pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def snapshot(folder):
    """Every name below a folder with what it holds: a file's bytes, a link's target; links are
    not followed."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = Path(top) / name
            relative = str(path.relative_to(folder))
            if path.is_symlink():
                found[relative] = "-> " + os.readlink(path)
            elif path.is_file():
                found[relative] = path.read_bytes()
            else:
                found[relative] = "folder"
    return found


def colour_rows(colours):
    """256x256 pixels with this many distinct colours (the last one repeated)."""
    return [[divmod(min(y * 256 + x, colours - 1), 256) + (7,) for x in range(256)] for y in range(256)]


def fill_of(cell):
    """The cell's solid fill as "RRGGBB", or None."""
    if cell.fill is None or cell.fill.fill_type != "solid":
        return None
    return cell.fill.fgColor.rgb[2:]


def format_fills(workbook_path):
    """The fills of the cell formats in format order, read from the package as stored."""
    workbook = openpyxl.load_workbook(workbook_path)
    return [fill.fgColor.rgb[2:] for fill in workbook._fills[2:]], workbook


class ConvertTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def test_every_cell_has_its_pixels_colour_at_row_y_column_x(self):
        width, height = 7, 5
        rows = [[((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256) for x in range(width)] for y in range(height)]
        write_png(self.dir / "p.png", rows)
        result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", "--ratio", "1", "--no-rounding")
        self.assertEqual(result.returncode, 0, result.stderr)

        fills, workbook = format_fills(self.dir / "p.xlsx")
        sheet = workbook.active
        self.assertEqual(workbook.sheetnames, ["Sheet1"])
        self.assertEqual((sheet.max_row, sheet.max_column), (height, width))
        for y in range(height):
            for x in range(width):
                cell = sheet.cell(row=y + 1, column=x + 1)
                self.assertIsNone(cell.value)
                self.assertEqual(fill_of(cell), "%02X%02X%02X" % rows[y][x], cell.coordinate)
        # One format per distinct colour, in the order a walk down each column meets them.
        walk = []
        for x in range(width):
            for y in range(height):
                colour = "%02X%02X%02X" % rows[y][x]
                if colour not in walk:
                    walk.append(colour)
        self.assertEqual(fills, walk)

    def test_the_sheets_dimension_spans_the_whole_picture(self):
        # openpyxl in read-only mode trusts the sheet's <dimension ref> for the used range, as
        # other streaming readers do: a narrower one hides the rest of the picture from them.
        for width, height, ref in ((5, 1, "A1:E1"), (1, 4, "A1:A4"), (3, 2, "A1:C2"), (1, 1, "A1:A1")):
            with self.subTest(size=f"{width}x{height}"):
                rows = [[(x * 50, y * 60, 90) for x in range(width)] for y in range(height)]
                write_png(self.dir / "p.png", rows)
                result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", "--ratio", "1", "--no-rounding")
                self.assertEqual(result.returncode, 0, result.stderr)
                workbook = openpyxl.load_workbook(self.dir / "p.xlsx", read_only=True)
                try:
                    sheet = workbook.active
                    self.assertEqual(sheet.calculate_dimension(), ref)
                    self.assertEqual((sheet.max_column, sheet.max_row), (width, height))
                    cells = [[fill_of(cell) for cell in row] for row in sheet.iter_rows()]
                    self.assertEqual(cells, [["%02X%02X%02X" % pixel for pixel in row] for row in rows])
                finally:
                    workbook.close()

    def test_a_bitmap_named_like_a_png_converts_by_its_content(self):
        width, height = 5, 3
        rows = [[((x * 51) % 256, (y * 97) % 256, (x + y) * 20) for x in range(width)] for y in range(height)]
        write_bmp(self.dir / "photo.png", rows)
        result = convert(self.dir / "photo.png", "-o", self.dir / "p.xlsx", "--ratio", "1", "--no-rounding")
        self.assertEqual(result.returncode, 0, result.stderr)
        sheet = openpyxl.load_workbook(self.dir / "p.xlsx").active
        for y in range(height):
            for x in range(width):
                self.assertEqual(fill_of(sheet.cell(row=y + 1, column=x + 1)), "%02X%02X%02X" % rows[y][x])

    def test_window_settings_halve_the_picture_and_round_to_five(self):
        width, height = 8, 6
        rows = [[((x * 31 + y) % 256, (y * 47) % 256, (x * 7 + 200) % 256) for x in range(width)] for y in range(height)]
        write_png(self.dir / "p.png", rows)
        result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "转换中，请稍后。。。\nColor_rounding_model: 5.0\n转换完成\n")

        sheet = openpyxl.load_workbook(self.dir / "p.xlsx").active
        self.assertEqual((sheet.max_row, sheet.max_column), (height // 2, width // 2))
        for y in range(height // 2):
            for x in range(width // 2):
                block = [rows[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
                mean = [(sum(p[c] for p in block) + 2) // 4 for c in range(3)]
                expected = "%02X%02X%02X" % tuple(round_component(v) for v in mean)
                self.assertEqual(fill_of(sheet.cell(row=y + 1, column=x + 1)), expected)

    def test_sheet_layout(self):
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        result_of_layout = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx")
        self.assertEqual(result_of_layout.returncode, 0)
        fills, workbook = format_fills(self.dir / "p.xlsx")
        sheet = workbook.active
        self.assertEqual(fills, ["0A141E"], "a single-colour picture has one format")
        self.assertEqual(sheet.sheet_format.defaultRowHeight, 9)
        self.assertTrue(sheet.sheet_format.customHeight)
        # Columns A (1) through GJI (5001) are one range, one character wide, stored by the
        # format's rule for a 7-pixel digit; no other column has a width of its own.
        self.assertEqual(get_column_letter(5001), "GJI")
        ranges = [(d.min, d.max, d.width, d.customWidth) for d in sheet.column_dimensions.values()]
        self.assertEqual(ranges, [(1, 5001, 1.7109375, True)])
        self.assertEqual(result_of_layout.stderr, "")
        self.assertEqual(list(sheet.merged_cells), [])
        self.assertEqual(sheet._images, [])

    def test_colour_limit_boundary(self):
        # 65536 pixels with this many distinct colours; rounding off, no shrink. Excel reads
        # 65430 cell formats and 65430 fills, the defaults included (one format, two fills): from
        # 65429 colours on the fills pass that, a warning goes to standard error and the exit
        # status is 2; from 65536 on the overflow line also goes to standard output.
        for colours, status, warning in ((65428, 0, False), (65429, 2, True), (65535, 2, True), (65536, 2, True)):
            with self.subTest(colours=colours):
                write_png(self.dir / f"c{colours}.png", colour_rows(colours))
                out = self.dir / f"c{colours}.xlsx"
                result = convert(self.dir / f"c{colours}.png", "-o", out, "--ratio", "1", "--no-rounding")
                self.assertEqual(result.returncode, status, result.stderr)
                overflow = f"Failed! Color size overflow: {colours}.\n"
                if colours >= 65536:
                    self.assertEqual(result.stdout, "转换中，请稍后。。。\n" + overflow + "转换完成\n")
                else:
                    self.assertEqual(result.stdout, "转换中，请稍后。。。\n转换完成\n")
                if warning:
                    self.assertIn(f"有 {colours} 种颜色，超过了 Excel 能读取的 65428 种", result.stderr)
                    self.assertIn("需要修复", result.stderr)
                    self.assertIn("用 --colours 65428 转换可以得到 Excel 不用修复就能打开的工作簿", result.stderr)
                    self.assertEqual(result.stderr.count("\n"), 2, result.stderr)
                else:
                    self.assertEqual(result.stderr, "")
                with zipfile.ZipFile(out) as package:
                    self.assertIsNone(package.testzip())
                    styles = package.read("xl/styles.xml").decode()
                self.assertIn('<cellXfs count="%d">' % (colours + 1), styles)
                self.assertIn('<fills count="%d">' % (colours + 2), styles)

    def test_wide_pictures_get_narrow_columns_and_what_is_left_out_is_said(self):
        for width, ranges, left_out in (
            (6000, [(1, 5001), (5002, 6000)], None),
            (16390, [(1, 5001), (5002, 16384)], "右边 6 列、下边 0 行像素没有画进表格"),
        ):
            with self.subTest(width=width):
                write_png(self.dir / "wide.png", [[(x % 256, 0, 0) for x in range(width)]])
                result = convert(self.dir / "wide.png", "-o", self.dir / "wide.xlsx", "--ratio", "1", "--no-rounding")
                self.assertEqual(result.returncode, 0, result.stderr)
                sheet = openpyxl.load_workbook(self.dir / "wide.xlsx").active
                found = [(d.min, d.max) for d in sheet.column_dimensions.values()]
                self.assertEqual(found, ranges)
                self.assertTrue(all(d.width == 1.7109375 for d in sheet.column_dimensions.values()))
                self.assertEqual(fill_of(sheet.cell(row=1, column=min(width, 16384))), "%02X0000" % ((min(width, 16384) - 1) % 256))
                if left_out:
                    self.assertIn(left_out, result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_chinese_paths_with_spaces_and_derived_workbook_path(self):
        folder = self.dir / "我的 图片"
        folder.mkdir()
        write_png(folder / "小猫 照片.png", [[(1, 2, 3), (4, 5, 6)], [(7, 8, 9), (10, 11, 12)]])
        result = convert(folder / "小猫 照片.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        sheet = openpyxl.load_workbook(folder / "小猫 照片.xlsx").active
        # The mean (5.5, 6.5, 7.5) rounds up to (6, 7, 8), then to multiples of five.
        self.assertEqual(fill_of(sheet["A1"]), "05050A")

    def test_failures_report_and_write_nothing(self):
        (self.dir / "text.png").write_text("not a picture")
        (self.dir / "empty.jpg").write_bytes(b"")
        os.mkfifo(self.dir / "pipe.png")
        write_scan_claim_jpeg(self.dir / "claim.jpg")
        cases = {
            self.dir / "missing.png": "找不到图片文件",
            self.dir / "text.png": "不是能识别的图片",
            self.dir / "empty.jpg": "是空的",
            self.dir / "pipe.png": "不是普通文件",  # would be read for ever
            Path("/dev/zero"): "不是普通文件",  # a device: endless zeros, never a picture
            # would set aside half a gigabyte and convert blank; every block costs a bit at least
            self.dir / "claim.jpg": "（至少要 386462 字节）：文件不完整",
        }
        for picture, words in cases.items():
            result = convert(picture, "-o", self.dir / "out.xlsx")
            self.assertNotEqual(result.returncode, 0, picture)
            self.assertIn(words, result.stderr)
            self.assertIn(f"“{picture}”", result.stderr)
            self.assertTrue(result.stderr.endswith("转换失败\n"), result.stderr)
            self.assertEqual(result.stdout, "转换中，请稍后。。。\n")
            self.assertFalse((self.dir / "out.xlsx").exists())

    def test_unwritable_target_keeps_the_previous_workbook(self):
        write_png(self.dir / "p.png", [[(x % 200, y % 200, 7) for x in range(300)] for y in range(300)])
        previous = self.dir / "p.xlsx"
        self.assertEqual(convert(self.dir / "p.png", "-o", previous, "--no-rounding", "--ratio", "1").returncode, 0)
        before = previous.read_bytes()

        def small_files():
            # Any file beyond 32 KB fails to grow, for root too.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (32 * 1024, resource.RLIM_INFINITY))

        result = convert(self.dir / "p.png", "-o", previous, "--no-rounding", "--ratio", "1", preexec_fn=small_files)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("无法写入Excel文件", result.stderr)
        self.assertEqual(previous.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["p.png", "p.xlsx"])

    def test_command_line(self):
        help_text = convert("--help")
        self.assertEqual(help_text.returncode, 0)
        for words in ("--output", "--ratio", "--no-rounding", "--step", "--zoom", "退出状态", "JPEG、PNG、WebP、BMP、TIFF", "65428",
                      "按图片的颜色配置文件（ICC，或 HEIF 的颜色描述）把颜色换算成单元格用的 sRGB", "不用颜色配置文件"):
            self.assertIn(words, help_text.stdout)
        self.assertNotIn("JPEG 或 PNG", help_text.stdout)
        for args in ([], ["p.png", "--ratio", "0"], ["p.png", "--step", "-5"], ["p.png", "--ratio", "x"], ["p.png", "--bogus"]):
            result = convert(*args)
            self.assertEqual(result.returncode, 1, args)
            self.assertTrue(result.stderr.strip(), args)

    def test_option_values_that_are_no_usable_number_are_named_and_refused(self):
        # The picture exists: the value alone is what is refused, before anything is written.
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        for option, value in (
            ("--ratio", "0"), ("--ratio", "abc"), ("--ratio", "1e999"), ("--ratio", "-1"), ("--ratio", "inf"),
            ("--step", "abc"), ("--step", "1e999"), ("--step", "0"), ("--step", "255.5"), ("--step", "nan"),
            ("--step", ""), ("--zoom", "9"), ("--zoom", "401"), ("--zoom", "100.5"), ("--zoom", "fits"),
            ("--zoom", ""),
        ):
            with self.subTest(option=option, value=value):
                result = convert("p.png", option, value, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{option}: “{value}”", result.stderr)
                self.assertNotIn("terminate", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["p.png"])

    def test_vanishing_steps_round_to_the_colours_themselves(self):
        rows = [[((x * 37) % 256, (y * 53) % 256, 255 - x) for x in range(9)] for y in range(4)]
        write_png(self.dir / "p.png", rows)
        convert(self.dir / "p.png", "-o", self.dir / "exact.xlsx", "--ratio", "1", "--no-rounding")
        exact, _ = format_fills(self.dir / "exact.xlsx")
        for step in ("3e-308", "1e-310", "255"):
            with self.subTest(step=step):
                result = convert(self.dir / "p.png", "-o", self.dir / "s.xlsx", "--ratio", "1", "--step", step)
                self.assertEqual(result.returncode, 0, result.stderr)
                fills, _ = format_fills(self.dir / "s.xlsx")
                if step == "255":
                    self.assertTrue(set(fills) <= {"%02X%02X%02X" % (r, g, b) for r in (0, 255) for g in (0, 255) for b in (0, 255)})
                else:
                    self.assertEqual(fills, exact)

    def interrupt(self, signal_number, moment, command, folder, ready=lambda: True):
        """Runs the companion with a full standard error pipe, sends the signal at the moment (in
        seconds, or "writing": once `ready()` and a temporary workbook in the folder has content)
        and returns its exit status; fails if it does not end."""
        read_end, write_end = blocked_pipe()
        try:
            process = subprocess.Popen([CONVERT, *map(str, command)], stdout=subprocess.DEVNULL, stderr=write_end)
            os.close(write_end)
            write_end = None
            if moment == "writing":
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and process.poll() is None:
                    temporary = [folder / name for name in temporary_files(folder)]
                    if ready() and any(p.stat().st_size > 0 for p in temporary if p.exists()):
                        break
                    time.sleep(0.002)
            else:
                time.sleep(moment)
            process.send_signal(signal_number)
            try:
                return process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.fail("the interrupted companion did not end")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def test_an_interrupt_at_any_moment_leaves_no_temporary_file_and_a_whole_workbook(self):
        photo = self.dir / "photo.jpg"
        subprocess.run([MAKE_PHOTO, photo, "6000", "4000"], check=True)
        target = self.dir / "out.xlsx"
        # An earlier workbook of another picture, which each run may replace.
        write_png(self.dir / "earlier.png", [[(10, 20, 30)] * 2] * 2)
        self.assertEqual(convert(self.dir / "earlier.png", "-o", target).returncode, 0)
        earlier = target.read_bytes()
        (self.dir / "earlier.png").unlink()
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for moment in (0.02, 0.05, 0.1, 0.2, "writing"):
                with self.subTest(signal=signal_number.name, moment=moment):
                    target.write_bytes(earlier)
                    status = self.interrupt(signal_number, moment, [photo, "-o", target], self.dir)
                    self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["out.xlsx", "photo.jpg"])
                    if moment == "writing" and status == 0:
                        # Finished before the signal: the new workbook is complete.
                        with zipfile.ZipFile(target) as package:
                            self.assertIsNone(package.testzip())
                    else:
                        # Ended by the signal itself only if it came before the program watched
                        # for it, which it does long before it writes.
                        endings = (128 + signal_number,) if moment == "writing" else (128 + signal_number, -signal_number)
                        self.assertIn(status, endings)
                        # Either the earlier file, untouched, or the complete new workbook.
                        if target.read_bytes() != earlier:
                            with zipfile.ZipFile(target) as package:
                                self.assertIsNone(package.testzip())

    def test_an_interrupt_says_so_where_standard_error_is_read(self):
        photo = self.dir / "photo.jpg"
        subprocess.run([MAKE_PHOTO, photo, "6000", "4000"], check=True)
        process = subprocess.Popen([CONVERT, photo], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and process.poll() is None:
            if any((self.dir / name).stat().st_size > 0 for name in temporary_files(self.dir) if (self.dir / name).exists()):
                break
            time.sleep(0.002)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 128 + signal.SIGINT)
        self.assertIn("转换已中断", errors.decode())
        self.assertEqual(temporary_files(self.dir), [])

    def test_an_interrupted_batch_keeps_every_earlier_workbook_whole(self):
        rows = [[(x * 20, y * 20, 100) for x in range(6)] for y in range(4)]
        write_png(self.dir / "first.png", rows)
        write_bmp(self.dir / "second.bmp", rows)
        subprocess.run([MAKE_PHOTO, self.dir / "photo.jpg", "6000", "4000"], check=True)
        out = self.dir / "out"
        out.mkdir()
        status = self.interrupt(
            signal.SIGINT, "writing",
            [self.dir / "first.png", self.dir / "second.bmp", self.dir / "photo.jpg", "-o", f"{out}/", "--ratio", "1", "--no-rounding"],
            out, ready=lambda: (out / "second.xlsx").exists())
        self.assertIn(status, (0, 128 + signal.SIGINT), "the workbooks were under way")
        self.assertEqual(temporary_files(out), [])
        for name in ("first.xlsx", "second.xlsx"):
            sheet = openpyxl.load_workbook(out / name).active
            for y in range(4):
                for x in range(6):
                    self.assertEqual(fill_of(sheet.cell(row=y + 1, column=x + 1)), "%02X%02X64" % (x * 20, y * 20))

    def test_only_regular_files_are_replaced(self):
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        os.mkfifo(self.dir / "pipe.xlsx")
        (self.dir / "link.xlsx").symlink_to("pipe.xlsx")
        # A missing picture too: the target is refused before the picture is read.
        for picture, target in (("p.png", "pipe.xlsx"), ("p.png", "link.xlsx"), ("missing.png", "pipe.xlsx")):
            with self.subTest(picture=picture, target=target):
                result = convert(self.dir / picture, "-o", self.dir / target)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "转换中，请稍后。。。\n")
                self.assertIn(f"无法写入Excel文件“{self.dir / target}”", result.stderr)
                self.assertIn("不是普通文件", result.stderr)
                self.assertTrue(result.stderr.endswith("转换失败\n"), result.stderr)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.dir / "pipe.xlsx").st_mode))
                self.assertTrue((self.dir / "link.xlsx").is_symlink())
        self.assertEqual(temporary_files(self.dir), [])

    def test_a_workbook_is_never_written_over_a_picture_or_another_file(self):
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        write_png(self.dir / "photo.png", [[(200, 100, 50)] * 3] * 3)
        os.rename(self.dir / "photo.png", self.dir / "photo.jpg")  # named as anything, a PNG
        (self.dir / "notes.xlsx").write_text("my notes", encoding="utf-8")
        (self.dir / "link.xlsx").symlink_to("photo.jpg")
        before = {name: (self.dir / name).read_bytes() for name in ("photo.jpg", "notes.xlsx")}
        for target in ("photo.jpg", "notes.xlsx", "link.xlsx"):
            with self.subTest(target=target):
                result = convert(self.dir / "p.png", "-o", self.dir / target)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"Excel文件“{self.dir / target}”已经存在，而且不是 Excel 工作簿，没有覆盖它",
                              result.stderr)
                self.assertTrue(result.stderr.endswith("转换失败\n"), result.stderr)
        self.assertEqual({name: (self.dir / name).read_bytes() for name in before}, before)
        self.assertTrue((self.dir / "link.xlsx").is_symlink())
        # An empty file is replaced, and then the workbook that took its place.
        (self.dir / "empty.xlsx").write_bytes(b"")
        for target in ("empty.xlsx", "empty.xlsx"):
            result = convert(self.dir / "p.png", "-o", self.dir / target)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(fill_of(openpyxl.load_workbook(self.dir / target).active["A1"]), "0A141E")
        self.assertEqual(temporary_files(self.dir), [])

    def test_the_temporary_workbook_is_its_owners_alone_until_it_takes_its_place(self):
        photo = self.dir / "photo.jpg"
        subprocess.run([MAKE_PHOTO, photo, "3000", "2000"], check=True)
        target = self.dir / "out.xlsx"
        # With no umask at all a file made the ordinary way would be readable by everyone.
        process = subprocess.Popen([CONVERT, photo, "-o", target], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: os.umask(0))
        modes = {}
        while process.poll() is None:
            for name in temporary_files(self.dir):
                try:
                    info = os.stat(self.dir / name)
                except FileNotFoundError:
                    continue
                modes.setdefault(name, set()).add((stat.S_IMODE(info.st_mode), info.st_size))
        _, stderr = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertTrue(any(size > 0 for seen in modes.values() for _, size in seen), "never saw the temporary workbook")
        # Private while it is written; the final permissions come only once it is complete, in
        # the moment before it takes its place.
        complete = target.stat().st_size
        for name, seen in modes.items():
            for mode, size in seen:
                if mode != 0o600:
                    self.assertEqual((mode, size), (0o666, complete), name)
        # Once in place it has the permissions any new file gets.
        self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o666)

    def test_several_pictures_each_beside_itself_one_broken(self):
        rows = [[(x * 40, y * 60, 5) for x in range(4)] for y in range(2)]
        write_png(self.dir / "a.png", rows)
        (self.dir / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
        write_bmp(self.dir / "c.bmp", rows)
        result = convert(self.dir / "a.png", self.dir / "broken.png", self.dir / "c.bmp", "--ratio", "1", "--no-rounding")
        self.assertEqual(result.returncode, 1, result.stderr)
        for name in ("a", "c"):
            sheet = openpyxl.load_workbook(self.dir / f"{name}.xlsx").active
            for y in range(2):
                for x in range(4):
                    self.assertEqual(fill_of(sheet.cell(row=y + 1, column=x + 1)), "%02X%02X05" % (x * 40, y * 60))
        self.assertFalse((self.dir / "broken.xlsx").exists())
        a, broken, c = (f"{self.dir / name}：" for name in ("a.png", "broken.png", "c.bmp"))
        self.assertEqual(
            result.stdout,
            f"{a}转换中，请稍后。。。\n{a}转换完成\n{broken}转换中，请稍后。。。\n{c}转换中，请稍后。。。\n{c}转换完成\n"
            "共 3 张图片：2 张转换完成，1 张转换失败\n")
        lines = result.stderr.splitlines()
        self.assertEqual(lines[-1], f"{broken}转换失败", result.stderr)
        self.assertTrue(all(line.startswith(broken) for line in lines), result.stderr)
        self.assertEqual(temporary_files(self.dir), [])

    def test_several_pictures_into_a_folder(self):
        (self.dir / "in").mkdir()
        (self.dir / "out").mkdir()
        write_png(self.dir / "in" / "a.png", [[(10, 20, 30)] * 2] * 2)
        write_png(self.dir / "in" / "b.x.png", [[(50, 60, 70)] * 2] * 2)
        for out in (f"{self.dir / 'out'}/", self.dir / "out"):
            with self.subTest(out=out):
                result = convert(self.dir / "in" / "a.png", self.dir / "in" / "b.x.png", "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.endswith("共 2 张图片：2 张转换完成，0 张转换失败\n"), result.stdout)
                self.assertEqual(sorted(p.name for p in (self.dir / "out").iterdir()), ["a.xlsx", "b.x.xlsx"])
                self.assertEqual(fill_of(openpyxl.load_workbook(self.dir / "out" / "b.x.xlsx").active["A1"]), "323C46")
                self.assertEqual(sorted(p.name for p in (self.dir / "in").iterdir()), ["a.png", "b.x.png"])
        # One picture into a folder too.
        result = convert(self.dir / "in" / "a.png", "-o", f"{self.dir / 'in'}/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((self.dir / "in" / "a.xlsx").is_file())

    def test_refused_before_anything_is_converted(self):
        (self.dir / "sub").mkdir()
        for name in ("a.png", "a.jpg", "b.png", "sub/a.png"):
            write_png(self.dir / name, [[(10, 20, 30)] * 2] * 2)
        (self.dir / "file.xlsx").write_bytes(b"an earlier workbook")
        (self.dir / "out").mkdir()
        write_bmp(self.dir / "sub" / "a.bmp", [[(10, 20, 30)] * 2] * 2)
        # A workbook name that is a link to another of the pictures, and a folder reached twice.
        (self.dir / "b.xlsx").symlink_to("a.jpg")
        (self.dir / "link").symlink_to("sub")
        for args, words in (
            (["a.jpg", "b.png"], "就是要转换的图片"),
            (["sub/a.png", "link/a.bmp"], "同一个Excel文件"),
            (["a.png", "a.jpg"], "同一个Excel文件"),
            (["a.png", "./a.png"], "同一个Excel文件"),
            (["a.png", "sub/../a.png"], "同一个Excel文件"),
            (["a.png", "sub/a.png", "-o", "out/"], "同一个Excel文件"),
            (["a.png", "a.jpg", "-o", "file.xlsx"], "-o"),
            (["a.png", "-o", "missing/"], "不存在"),
        ):
            with self.subTest(args=args):
                before = snapshot(self.dir)
                result = convert(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(snapshot(self.dir), before)

    def test_several_pictures_exit_with_the_worst_outcome(self):
        write_png(self.dir / "fine.png", [[(10, 20, 30)] * 2] * 2)
        write_png(self.dir / "also fine.png", [[(50, 60, 70)] * 2] * 2)
        write_png(self.dir / "many.png", colour_rows(65429))
        (self.dir / "broken.png").write_bytes(b"not a picture")
        for pictures, status, counts in (
            (["fine.png", "also fine.png"], 0, "2 张转换完成，0 张转换失败"),
            (["fine.png", "many.png"], 2, "2 张转换完成，0 张转换失败"),
            (["many.png", "broken.png", "fine.png"], 1, "2 张转换完成，1 张转换失败"),
        ):
            with self.subTest(pictures=pictures):
                result = convert(*pictures, "--ratio", "1", "--no-rounding", cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stdout.endswith(f"共 {len(pictures)} 张图片：{counts}\n"), result.stdout)
                if "many.png" in pictures:
                    self.assertIn("many.png：注意：这张图片有 65429 种颜色", result.stderr)

    def test_zoom(self):
        # 100x60 cells fit in about 1,200x700 screen pixels at 97%.
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 100] * 60)
        for args, zoom in ((["--zoom", "150"], 150), (["--zoom", "10"], 10), (["--zoom", "400"], 400),
                           (["--zoom", "fit"], 97), ([], 97)):
            with self.subTest(args=args):
                result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", "--ratio", "1", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                view = openpyxl.load_workbook(self.dir / "p.xlsx").active.sheet_view
                self.assertEqual((view.zoomScale, view.zoomScaleNormal), (zoom, zoom))

    def test_a_size_in_cells(self):
        # 40x20 pixels in stripes of 4 columns: shrunk by area, each cell is a stripe's mean.
        write_png(self.dir / "p.png", [[(x // 4 * 25, 100, 200) for x in range(40)] for _ in range(20)])
        for args, size in (
            (["--width", "10"], (10, 5)),
            (["--height", "4"], (8, 4)),
            (["--width", "10", "--height", "4"], (8, 4)),   # fits inside both
            (["--width", "3", "--height", "100"], (3, 2)),  # 20 * 3 / 40 = 1.5 rounds to 2
            (["--width", "100"], (40, 20)),                 # never enlarged
            (["--width", "40", "--height", "20"], (40, 20)),
            (["--width", "010"], (10, 5)),                  # decimal, whatever its zeros
        ):
            with self.subTest(args=args):
                result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", "--no-rounding", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                sheet = openpyxl.load_workbook(self.dir / "p.xlsx").active
                self.assertEqual((sheet.max_column, sheet.max_row), size)
                if size == (10, 5):
                    self.assertEqual([fill_of(sheet.cell(row=1, column=x + 1)) for x in range(10)],
                                     ["%02X64C8" % (x * 25) for x in range(10)])

    def test_one_size_serves_a_batch(self):
        write_png(self.dir / "big.png", [[(10, 20, 30)] * 300] * 100)
        write_png(self.dir / "small.png", [[(40, 50, 60)] * 6] * 3)
        result = convert(self.dir / "big.png", self.dir / "small.png", "--width", "30")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, size in (("big", (30, 10)), ("small", (6, 3))):
            sheet = openpyxl.load_workbook(self.dir / f"{name}.xlsx").active
            self.assertEqual((sheet.max_column, sheet.max_row), size)

    def cell_colours(self, workbook):
        sheet = openpyxl.load_workbook(workbook).active
        return [[fill_of(cell) for cell in row] for row in sheet.iter_rows()]

    def test_a_pictures_own_few_colours(self):
        # 16x16 pixels in 64 colours: eight reds by eight blues, each in a 2x4 block.
        rows = [[(x // 2 * 32 + 7, 90, y // 2 * 32 + 3) for x in range(16)] for y in range(16)]
        write_png(self.dir / "p.png", rows)
        pixels = ["%02X%02X%02X" % pixel for row in rows for pixel in row]
        as_stored = ["--ratio", "1", "--no-rounding"]
        for n in (64, 100, 16, 5, 2, "08"):
            with self.subTest(colours=n):
                result = convert(self.dir / "p.png", "-o", self.dir / "p.xlsx", "--colours", n, *as_stored)
                self.assertEqual(result.returncode, 0, result.stderr)
                cells = [colour for row in self.cell_colours(self.dir / "p.xlsx") for colour in row]
                chosen = set(cells)
                if int(n) >= 64:
                    self.assertEqual(cells, pixels, "a picture of no more colours keeps its own")
                    continue
                self.assertLessEqual(len(chosen), int(n))
                # Each cell is the chosen colour nearest its pixel.
                def distance(a, b):
                    return sum((int(a[i:i + 2], 16) - int(b[i:i + 2], 16)) ** 2 for i in (0, 2, 4))
                for pixel, cell in zip(pixels, cells):
                    self.assertEqual(distance(pixel, cell), min(distance(pixel, c) for c in chosen), pixel)
        # Rounding comes after the choice and may merge colours, never add one.
        result = convert(self.dir / "p.png", "-o", self.dir / "r.xlsx", "--colours", "16", "--ratio", "1", "--step", "100")
        self.assertEqual(result.returncode, 0, result.stderr)
        rounded = {c for row in self.cell_colours(self.dir / "r.xlsx") for c in row}
        self.assertLessEqual(len(rounded), 16)
        self.assertTrue(all(int(c[i:i + 2], 16) in (0, 100, 200, 255) for c in rounded for i in (0, 2, 4)), rounded)

    def test_the_same_picture_and_options_give_the_same_workbook(self):
        subprocess.run([MAKE_PHOTO, self.dir / "photo.jpg", "320", "240"], check=True)
        for options in (["--colours", "32"], ["--colours", "32", "--dither"]):
            with self.subTest(options=options):
                books = []
                for name in ("a.xlsx", "b.xlsx"):
                    result = convert(self.dir / "photo.jpg", "-o", self.dir / name, *options)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    books.append((self.dir / name).read_bytes())
                self.assertEqual(books[0], books[1])
                colours = {c for row in self.cell_colours(self.dir / "a.xlsx") for c in row}
                self.assertLessEqual(len(colours), 32)
                self.assertGreater(len(colours), 4)

    def test_dithering_keeps_to_the_chosen_colours_and_follows_a_gradient(self):
        # A grey ramp of 64 levels drawn in 4 colours: without dithering each column is one
        # colour; dithered, the mean of each column follows the ramp more closely.
        rows = [[(x * 4, x * 4, x * 4) for x in range(64)] for _ in range(32)]
        write_png(self.dir / "ramp.png", rows)
        errors = {}
        for options in ([], ["--dither"]):
            result = convert(self.dir / "ramp.png", "-o", self.dir / "ramp.xlsx", "--ratio", "1", "--no-rounding",
                             "--colours", "4", *options)
            self.assertEqual(result.returncode, 0, result.stderr)
            cells = self.cell_colours(self.dir / "ramp.xlsx")
            self.assertLessEqual(len({c for row in cells for c in row}), 4)
            means = [sum(int(row[x][:2], 16) for row in cells) / len(cells) for x in range(64)]
            errors[bool(options)] = sum(abs(means[x] - x * 4) for x in range(64))
        self.assertLess(errors[True], errors[False] / 2)

    def test_options_that_make_no_sense_are_refused_in_chinese(self):
        write_png(self.dir / "p.png", [[(10, 20, 30)] * 4] * 4)
        for args, words in (
            (["--width", "0"], "--width: “0”不行：宽度必须是 1 到 16384 之间的整数"),
            (["--width", "16385"], "--width: “16385”不行"),
            # Read to its end, not to its first letter.
            (["--width", "10abc"], "--width: “10abc”不行：宽度必须是 1 到 16384 之间的整数"),
            (["--height", "-3"], "--height: “-3”不行：高度必须是 1 到 1048576 之间的整数"),
            (["--colours", "1"], "--colours: “1”不行：颜色数必须是 2 到 65428 之间的整数"),
            (["--colours", "65429"], "--colours: “65429”不行"),
            (["--colours", "many"], "--colours: “many”不行"),
            (["--width", "100", "--ratio", "0.3"], "--ratio 不能和 --width、--height 一起用"),
            (["--height", "5", "--ratio", "1"], "--ratio 不能和 --width、--height 一起用"),
            (["--dither"], "--dither 只能和 --colours 或 --palette 一起用"),
            # A chart's codes need colours settled first; its cells hold codes, not numbers.
            (["--chart"], "--chart 要和 --palette 或 --colours 一起用"),
            (["--chart", "--colours", "8", "--values", "grey"], "--chart 不能和 --values 一起用"),
            (["--grid", "5"], "--grid 只能和 --chart 一起用"),
            # Each colour of a chart takes up to 17 formats: 3,848 of them fit Excel's 65,430.
            (["--chart", "--colours", "3849"], "--chart 时 --colours 最多是 3848"),
            (["--chart", "--colours", "8", "--grid", "0"], "--grid: “0”不行"),
            # Refused before the palette file is looked for.
            (["--palette", "无.csv", "--values", "rgb"], "--palette 不能和 --values 一起用"),
            (["--palette", "无.csv", "--step", "10"], "--step 不能和 --palette 一起用"),
            (["--colour", "16"], "没有“--colour”这个选项，是不是想用 --colours？"),
            (["--widht", "16"], "是不是想用 --width？"),
            # The start of a longer name, three letters short of it.
            (["--colo", "16"], "没有“--colo”这个选项，是不是想用 --colours？"),
            (["--ratio"], "选项 --ratio 的值缺少或者不对"),
            (["--width", "10", "--width", "20"], "选项 --width 只能给一次"),
            (["--colour=8"], "没有“--colour”这个选项，是不是想用 --colours？"),
            (["--values", "grey", "--colours", "8"], "--values 不能和 --colours 一起用"),
            (["--values", "red"], "--values: “red”不行：只能是 grey（灰度）或 rgb"),
            (["--values"], "选项 --values 的值缺少或者不对"),
            (["--value", "rgb"], "没有“--value”这个选项，是不是想用 --values？"),
            (["--no-rounding", "--step", "7"], "--step 不能和 --no-rounding 一起用"),
            # Each pixel takes three cells: 5461 pixels fill the sheet's 16384 columns.
            (["--values", "rgb", "--width", "5462"], "--values rgb 时 --width 最多是 5461"),
            (["--width", "6000", "--values", "rgb"], "--values rgb 时 --width 最多是 5461"),
        ):
            with self.subTest(args=args):
                result = convert("p.png", *args, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.endswith("运行 tavrelon-convert --help 查看用法\n"), result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["p.png"])
        missing = convert(cwd=self.dir)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("请给出至少一张要转换的图片", missing.stderr)

    def test_help_is_in_chinese_with_an_example_of_each_new_option(self):
        result = convert("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for words in ("用法: tavrelon-convert [选项] PICTURE...", "选项:", "显示这份说明，然后退出",
                      "--width N", "--height N", "--colours N", "--dither", "--values grey|rgb",
                      "tavrelon-convert 照片.jpg --values grey --width 100",
                      "tavrelon-convert 照片.jpg --width 200", "tavrelon-convert 照片.jpg --colours 16",
                      "tavrelon-convert 表格.xlsx -o 画.png", "--palette FILE", "--chart", "--grid N",
                      "tavrelon-convert 图案.png --width 50 --chart --palette 色板.csv"):
            self.assertIn(words, result.stdout)
        for english in ("Usage", "Options", "Positionals", "REQUIRED", "Print this help", "Run with",
                        "FLOAT", "UINT", "TEXT"):
            self.assertNotIn(english, result.stdout)

if __name__ == "__main__":
    unittest.main()
