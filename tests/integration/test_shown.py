"""Pictures of every colour model, read by tavrelon-convert as a viewer shows them, against the
standard Python imaging reader (Pillow): the workbook's cells, read with openpyxl, must be the
picture Pillow decodes, its transparency shown over white (or over --background) and rounded to
the nearest value, turned upright as Pillow's exif_transpose turns it. --as-stored reads a
picture as the window does: pixels as stored, no tag applied, RGB only.
"""
import os
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

import openpyxl
from PIL import Image, ImageOps

CONVERT = os.environ["TAVRELON_CONVERT"]


def convert(*args, **kwargs):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300, **kwargs)


def cells_of(workbook):
    """The fill colours of the first sheet as rows of (r, g, b), white where a cell has none."""
    sheet = openpyxl.load_workbook(workbook).active
    rows = []
    for row in sheet.iter_rows(min_row=1, max_row=sheet.max_row, max_col=sheet.max_column):
        line = []
        for cell in row:
            rgb = cell.fill.fgColor.rgb if cell.fill.fill_type == "solid" else "FFFFFFFF"
            line.append(tuple(int(rgb[i:i + 2], 16) for i in (2, 4, 6)))
        rows.append(line)
    return rows


def over(rgba, background):
    """A pixel with straight alpha shown over `background`, rounded to the nearest value."""
    alpha = rgba[3]
    return tuple((rgba[c] * alpha + background[c] * (255 - alpha) + 127) // 255 for c in range(3))


def shown(image, background=(255, 255, 255)):
    """What a viewer shows of a picture Pillow has decoded, as rows of (r, g, b)."""
    if image.mode == "CMYK":
        image = image.convert("RGB")
    elif image.mode in ("I;16", "I;16B", "I"):
        # 16-bit samples keep their high byte, as 16-bit RGB's do.
        high = Image.new("L", image.size)
        high.putdata([v >> 8 for v in image.getdata()])
        image = high
    rgba = image.convert("RGBA")
    width, height = rgba.size
    pixels = list(rgba.getdata())
    return [[over(pixels[y * width + x], background) for x in range(width)] for y in range(height)]


def pattern(mode, size=(7, 5)):
    """A small picture of the mode, every pixel different where the mode allows."""
    width, height = size
    image = Image.new("RGBA", size)
    image.putdata([((x * 37) % 256, (y * 53) % 256, (x * y * 11 + 40) % 256, (x * 30 + y * 17) % 256)
                   for y in range(height) for x in range(width)])
    if mode == "RGBA":
        return image
    if mode == "P":
        return image.convert("RGB").quantize(colors=12)
    if mode == "I;16":
        grey = Image.new("I;16", size)
        grey.putdata([(x * 9000 + y * 3001) % 65536 for y in range(height) for x in range(width)])
        return grey
    return image.convert(mode)


def with_transparency(image):
    """A palette picture whose third colour is transparent."""
    image = image.copy()
    image.info["transparency"] = 2
    return image


def lzw(indices, code_size=8):
    """GIF image data of `indices`, each its own code after a clear code, so that the code table
    never grows: the data blocks, ended by an empty one."""
    clear = 1 << code_size
    codes = [code for index in indices for code in (clear, index)] + [clear + 1]
    value = sum(code << (i * (code_size + 1)) for i, code in enumerate(codes))
    data = value.to_bytes((len(codes) * (code_size + 1) + 7) // 8, "little")
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\0"


def gif(screen, frames, code_size=8):
    """A GIF of a logical screen (width, height), a global table of 256 colours and `frames`, each
    (left, top, width, height, transparent index or None, bytes that follow it), written here since
    Pillow's writer keeps every frame on the screen."""
    palette = bytes(v for i in range(256) for v in ((i * 37 + 11) % 256, 255 - i, (i * 11 + 100) % 256))
    out = b"GIF89a" + struct.pack("<HHBBB", *screen, 0xF7, 0, 0) + palette
    for seed, (left, top, width, height, transparent, after) in enumerate(frames):
        if transparent is not None:
            out += bytes([0x21, 0xF9, 4, 1, 10, 0, transparent, 0])
        indices = [(x * 7 + y * 13 + seed * 50) % 256 for y in range(height) for x in range(width)]
        out += b"," + struct.pack("<HHHHB", left, top, width, height, 0) + bytes([code_size])
        out += lzw(indices, code_size) + after
    return out + b";"


# name, how the picture is made, the file's name, and what Pillow saves it with
CASES = [
    ("png_grey", lambda: pattern("L"), "p.png", {}),
    ("png_grey_alpha", lambda: pattern("LA"), "p.png", {}),
    ("png_palette", lambda: pattern("P"), "p.png", {}),
    ("png_palette_transparent", lambda: with_transparency(pattern("P")), "p.png", {}),
    ("png_rgba", lambda: pattern("RGBA"), "p.png", {}),
    ("png_grey_16_bit", lambda: pattern("I;16"), "p.png", {}),
    ("png_one_bit", lambda: pattern("1"), "p.png", {}),
    ("jpeg_grey", lambda: pattern("L"), "p.jpg", {"quality": 100}),
    ("jpeg_cmyk", lambda: pattern("CMYK"), "p.jpg", {"quality": 100}),
    ("webp_rgba", lambda: pattern("RGBA"), "p.webp", {"lossless": True}),
    ("tiff_grey", lambda: pattern("L"), "p.tif", {}),
    ("tiff_palette", lambda: pattern("P"), "p.tif", {}),
    ("tiff_rgba", lambda: pattern("RGBA"), "p.tif", {}),
    ("tiff_cmyk", lambda: pattern("CMYK"), "p.tif", {}),
    ("tiff_one_bit", lambda: pattern("1"), "p.tif", {"compression": "group4"}),
    ("bmp_palette", lambda: pattern("P"), "p.bmp", {}),
    ("bmp_one_bit", lambda: pattern("1"), "p.bmp", {}),
    ("gif", lambda: pattern("P"), "p.gif", {}),
    ("gif_transparent", lambda: with_transparency(pattern("P")), "p.gif", {}),
]


class ShownTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def drawn(self, picture, *options):
        """The cells of the workbook of `picture` at its own size, colours as they are."""
        workbook = self.dir / "out.xlsx"
        result = convert(picture, "-o", workbook, "--ratio", "1", "--no-rounding", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return cells_of(workbook)

    def test_every_colour_model_is_the_picture_a_viewer_shows(self):
        for name, make, file_name, save in CASES:
            with self.subTest(name=name):
                picture = self.dir / file_name
                make().save(picture, **save)
                with Image.open(picture) as image:
                    expected, behind_black = shown(image), shown(image, (0, 0, 0))
                self.assertEqual(self.drawn(picture), expected)
                self.assertEqual(self.drawn(picture, "--background", "#000000"), behind_black)
                # Every digit of the colour counts.
                self.assertEqual(self.drawn(picture, "--background", "#1A2B3C"),
                                 shown(Image.open(picture), (0x1A, 0x2B, 0x3C)))

    def test_as_stored_refuses_what_the_window_refuses_and_converts_rgb_as_it_does(self):
        for name, make, file_name, save in CASES:
            with self.subTest(name=name):
                picture = self.dir / file_name
                make().save(picture, **save)
                result = convert(picture, "-o", self.dir / "out.xlsx", "--as-stored")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("只支持 RGB 彩色图片", result.stderr)
                self.assertFalse((self.dir / "out.xlsx").exists())

    def test_the_eight_orientations_stand_upright_and_as_stored_leaves_them(self):
        image = pattern("RGB", (7, 4))
        for file_name in ("p.jpg", "p.png", "p.webp", "p.tif"):
            for orientation in range(1, 9):
                with self.subTest(file=file_name, orientation=orientation):
                    picture = self.dir / file_name
                    exif = Image.Exif()
                    exif[0x0112] = orientation
                    if file_name == "p.tif":
                        image.save(picture, tiffinfo={0x0112: orientation})
                    elif file_name == "p.jpg":
                        # Lossless enough to compare exactly: the samples come back as written.
                        image.save(picture, exif=exif, quality=100, subsampling=0)
                    elif file_name == "p.webp":
                        image.save(picture, exif=exif, lossless=True)
                    else:
                        image.save(picture, exif=exif)
                    with Image.open(picture) as read:
                        if file_name == "p.tif":
                            # Pillow's TIFF reader turns the picture as it loads it, and keeps the
                            # tag, so that exif_transpose would turn it twice; the file is
                            # lossless, so the stored picture is the one saved.
                            as_read, upright = shown(image), shown(read)
                        else:
                            as_read, upright = shown(read), shown(ImageOps.exif_transpose(read))
                    self.assertEqual(self.drawn(picture), upright)
                    self.assertEqual(self.drawn(picture, "--as-stored"), as_read)
                    if orientation >= 5:
                        self.assertEqual((len(upright), len(upright[0])), (7, 4))

    def test_a_size_in_cells_applies_to_the_upright_picture(self):
        picture = self.dir / "p.jpg"
        exif = Image.Exif()
        exif[0x0112] = 6
        pattern("RGB", (40, 20)).save(picture, exif=exif, quality=95)
        result = convert(picture, "-o", self.dir / "out.xlsx", "--width", "10")
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = cells_of(self.dir / "out.xlsx")
        self.assertEqual((len(cells[0]), len(cells)), (10, 20))

    def test_an_animation_converts_its_first_frame_and_says_how_many_it_has(self):
        frames = [Image.new("RGB", (5, 3), colour) for colour in ((200, 10, 10), (10, 200, 10), (10, 10, 200))]
        for file_name, save in (("a.gif", {}), ("a.webp", {"lossless": True})):
            with self.subTest(file=file_name):
                picture = self.dir / file_name
                frames[0].save(picture, save_all=True, append_images=frames[1:], duration=100, **save)
                result = convert(picture, "-o", self.dir / "out.xlsx", "--ratio", "1", "--no-rounding")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("是有 3 帧的动画，只转换了第一帧", result.stderr)
                self.assertEqual(cells_of(self.dir / "out.xlsx"), [[(200, 10, 10)] * 5] * 3)

    def test_a_gif_shows_its_whole_first_frame_as_pillow_grows_the_screen_for_it(self):
        for name, screen, frame in (("off_the_screen", (4, 3), (4, 0, 2, 2, None)),
                                    ("larger_than_the_screen", (16, 16), (0, 0, 64, 64, None)),
                                    ("screen_of_0x0", (0, 0), (1, 2, 5, 4, None)),
                                    ("partly_outside", (6, 5), (4, 3, 5, 4, None)),
                                    ("partly_outside_transparent", (6, 5), (4, 3, 5, 4, 20)),
                                    ("inside_the_screen", (9, 8), (2, 3, 5, 4, None))):
            with self.subTest(name=name):
                picture = self.dir / "p.gif"
                picture.write_bytes(gif(screen, [(*frame, b""), (0, 0, 2, 2, None, b"")]))
                with Image.open(picture) as image:
                    expected = shown(image)
                self.assertEqual(self.drawn(picture), expected)
                width, height = len(expected[0]), len(expected)
                self.assertEqual((width, height), (max(screen[0], frame[0] + frame[2]),
                                                   max(screen[1], frame[1] + frame[3])))

    def test_a_gif_damaged_after_its_first_frame_converts_that_frame_and_says_so(self):
        whole = gif((6, 4), [(0, 0, 6, 4, None, b""), (0, 0, 6, 4, None, b"")])
        stray = gif((6, 4), [(0, 0, 6, 4, None, b"\x07\x09"), (0, 0, 6, 4, None, b"")])
        for bytes_, says in ((whole[:-8], "在第 1 帧之后损坏了（文件不完整），只转换了完好的第一帧"),
                             (stray, "在第 1 帧之后损坏了（有无法识别的数据），只转换了完好的第一帧")):
            with self.subTest(says=says):
                picture = self.dir / "p.gif"
                picture.write_bytes(bytes_)
                workbook = self.dir / "out.xlsx"
                result = convert(picture, "-o", workbook, "--ratio", "1", "--no-rounding")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("注意：图片“" + str(picture) + "”" + says + "\n", result.stderr)
                self.assertNotIn("帧的动画", result.stderr)
                with Image.open(picture) as image:
                    self.assertEqual(cells_of(workbook), shown(image))

    def test_a_gif_of_lzw_code_size_12_is_refused_as_such_not_as_incomplete(self):
        picture = self.dir / "p.gif"
        picture.write_bytes(gif((3, 2), [(0, 0, 3, 2, None, b"")], code_size=12))
        with Image.open(picture) as image:
            image.load()  # whole: Pillow decodes it
        result = convert(picture, "-o", self.dir / "out.xlsx")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("是LZW 最小码长为 12 位的 GIF（解码库 giflib 最多支持 8 位），不支持这种图片", result.stderr)
        self.assertNotIn("不完整", result.stderr)
        self.assertFalse((self.dir / "out.xlsx").exists())

    def test_a_still_gif_says_nothing_of_frames(self):
        picture = self.dir / "p.gif"
        pattern("P").save(picture)
        result = convert(picture, "-o", self.dir / "out.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("帧", result.stderr)

    def test_bad_backgrounds_are_refused_in_chinese_and_nothing_is_written(self):
        picture = self.dir / "p.png"
        pattern("RGBA").save(picture)
        for args, words in ((["--background", "#12345"], "--background: “#12345”不行"),
                            (["--background", "#GGGGGG"], "--background: “#GGGGGG”不行"),
                            (["--background", "红"], "--background: “红”不行"),
                            (["--background"], "选项 --background 的值缺少或者不对"),
                            (["--background", "#000000", "--as-stored"],
                             "--background 不能和 --as-stored 一起用")):
            with self.subTest(args=args):
                result = convert(picture, *args, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["p.png"])


if __name__ == "__main__":
    unittest.main()
