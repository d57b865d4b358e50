"""Pictures with colour profiles, read by tavrelon-convert as a viewer shows them: one photo turned
into Adobe RGB, ProPhoto RGB and Display P3 (profiles made with LittleCMS by make_profile), saved
with its profile as PNG, JPEG, WebP, TIFF, HEIC and AVIF (and as HEIC with the coded colours
HEIF gives instead, nclx), must come out as the same picture converted into sRGB by an
independent implementation, Pillow's ImageCms (LittleCMS's perceptual intent, as its jpgicc and
tificc convert). Grey and CMYK pictures go through their profiles; a picture tagged sRGB
converts exactly as without a tag; a profile that cannot be used is passed over with one
warning; --as-stored reads no profile.
"""
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

import openpyxl
from PIL import Image, ImageCms, PngImagePlugin

CONVERT = os.environ["TAVRELON_CONVERT"]
MAKE_PHOTO = os.environ["TAVRELON_MAKE_PHOTO"]
MAKE_PROFILE = os.environ["TAVRELON_MAKE_PROFILE"]
WARNING = "的颜色配置文件无法使用，已按没有配置文件转换（"


def convert(*args):
    return subprocess.run([CONVERT, *map(str, args)], capture_output=True, text=True, timeout=300)


def cells_of(workbook):
    """The fill colours of the first sheet as a flat list of (r, g, b)."""
    sheet = openpyxl.load_workbook(workbook).active
    return [tuple(int(cell.fill.fgColor.rgb[i:i + 2], 16) for i in (2, 4, 6))
            for row in sheet.iter_rows() for cell in row]


def differences(cells, expected):
    """The mean and the 99th percentile of the absolute differences per component."""
    assert len(cells) == len(expected), (len(cells), len(expected))
    diffs = sorted(abs(a - b) for got, want in zip(cells, expected) for a, b in zip(got, want))
    return sum(diffs) / len(diffs), diffs[(len(diffs) * 99) // 100]


def to_srgb(image, icc, mode="RGB"):
    """The picture Pillow has decoded, converted into sRGB through its profile."""
    return ImageCms.profileToProfile(image, ImageCms.ImageCmsProfile(io.BytesIO(icc)),
                                     ImageCms.createProfile("sRGB"), outputMode=mode)


def over_white(image):
    """An RGBA picture shown over white, rounded to the nearest value."""
    return [tuple((c * a + 255 * (255 - a) + 127) // 255 for c in (r, g, b))
            for r, g, b, a in image.getdata()]


def parts_of(workbook):
    with zipfile.ZipFile(workbook) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def jpeg_with_segments(jpeg, icc, sequence, size=200):
    """A JPEG's bytes with `icc` in APP2 segments of `size` bytes, those of `sequence` written."""
    pieces = [icc[i:i + size] for i in range(0, len(icc), size)]
    segments = b""
    for number in sequence:
        data = b"ICC_PROFILE\0" + bytes([number, len(pieces)]) + (pieces[number - 1] if 1 <= number <= len(pieces) else b"")
        segments += b"\xff\xe2" + (len(data) + 2).to_bytes(2, "big") + data
    return jpeg[:2] + segments + jpeg[2:]


def with_coded_colours(heif, primaries, transfer, matrix):
    """A HEIF file's bytes with its ICC colour box (prof) replaced by coded colours (nclx) of the
    given primaries and transfer, the matrix its codec's samples were coded with, at full range:
    heif-enc writes no nclx box of its own. A free box takes the rest of the room, so no offset in
    the file moves."""
    at = heif.index(b"colrprof") - 4
    size = int.from_bytes(heif[at:at + 4], "big")
    nclx = (b"colrnclx" + primaries.to_bytes(2, "big") + transfer.to_bytes(2, "big") +
            matrix.to_bytes(2, "big") + b"\x80")
    box = (len(nclx) + 4).to_bytes(4, "big") + nclx
    free = (size - len(box)).to_bytes(4, "big") + b"free" + bytes(size - len(box) - 8)
    return heif[:at] + box + free + heif[at + size:]


class ProfileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.folder.name)
        subprocess.run([MAKE_PHOTO, cls.dir / "photo.jpg", "64", "40"], check=True)
        with Image.open(cls.dir / "photo.jpg") as photo:
            cls.photo = photo.convert("RGB")
        cls.profiles = {}
        for kind in ("srgb", "adobe-rgb", "prophoto-rgb", "display-p3", "grey", "cmyk"):
            subprocess.run([MAKE_PROFILE, kind, cls.dir / (kind + ".icc")], check=True)
            cls.profiles[kind] = (cls.dir / (kind + ".icc")).read_bytes()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def drawn(self, picture, *options):
        """The cells of the picture's workbook at its own size, colours as they are, and what
        standard error said."""
        workbook = self.dir / "out.xlsx"
        result = convert(picture, "-o", workbook, "--ratio", "1", "--no-rounding", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return cells_of(workbook), result.stderr

    def assert_close(self, cells, expected, untagged):
        """Within a level on average and three for 99% of the components; and the picture
        without its profile is not, so that the profile is seen to matter."""
        mean, p99 = differences(cells, expected)
        self.assertLessEqual(mean, 1.0, f"mean {mean:.2f}, 99% {p99}")
        self.assertLessEqual(p99, 3, f"mean {mean:.2f}, 99% {p99}")
        without_mean, without_p99 = differences(untagged, expected)
        self.assertTrue(without_mean > 1.0 or without_p99 > 3, (without_mean, without_p99))

    def save(self, image, name, icc=None, **options):
        path = self.dir / name
        if icc is not None:
            options["icc_profile"] = icc
        image.save(path, **options)
        return path

    def test_wide_gamut_photos_come_out_as_pillow_converts_them(self):
        for space in ("adobe-rgb", "prophoto-rgb", "display-p3"):
            icc = self.profiles[space]
            for file_name, options in (("p.png", {}), ("p.jpg", {"quality": 92}),
                                       ("p.webp", {"quality": 90}), ("p.tif", {"compression": "tiff_lzw"})):
                with self.subTest(space=space, file=file_name):
                    picture = self.save(self.photo, file_name, icc, **options)
                    with Image.open(picture) as read:
                        self.assertEqual(read.info.get("icc_profile"), icc)
                        stored = read.convert("RGB")
                    cells, stderr = self.drawn(picture)
                    self.assertEqual(stderr, "")
                    self.assert_close(cells, list(to_srgb(stored, icc).getdata()), list(stored.getdata()))

    def heif(self, name, source, *options, coded=None):
        """A lossless HEIF picture of the PNG `source` (RGB kept as it is), by heif-enc; with
        `coded`, (primaries, transfer), its colours described by them instead of a profile."""
        path = self.dir / name
        if coded is not None:
            source = self.save(Image.open(source).convert("RGB"), "coded-source.png", self.profiles["srgb"])
        subprocess.run(["heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", *options,
                        "-o", path, source], check=True, capture_output=True)
        if coded is not None:
            # heif-enc codes HEVC's samples as RGB, as asked, and AV1's with BT.601's matrix.
            matrix = 6 if "-A" in options else 0
            path.write_bytes(with_coded_colours(path.read_bytes(), *coded, matrix))
        return path

    @unittest.skipUnless(shutil.which("heif-enc"), "heif-enc makes the HEIF pictures")
    def test_heic_and_avif_with_a_profile_or_coded_colours_come_out_as_pillow_converts_them(self):
        plain = list(self.photo.getdata())
        for space in ("adobe-rgb", "display-p3"):
            icc = self.profiles[space]
            source = self.save(self.photo, "source.png", icc)
            expected = list(to_srgb(self.photo, icc).getdata())
            for name, options in (("p.heic", []), ("p.avif", ["-A"])):
                with self.subTest(space=space, file=name):
                    cells, stderr = self.drawn(self.heif(name, source, *options))
                    self.assertEqual(stderr, "")
                    self.assert_close(cells, expected, plain)
        # Display P3 as HEIF's coded colours say it, as iPhones' photos do: P3's primaries and
        # sRGB's curve, which the Display P3 profile holds.
        source = self.save(self.photo, "source.png")
        expected = list(to_srgb(self.photo, self.profiles["display-p3"]).getdata())
        for name, options in (("p.heic", []), ("p.avif", ["-A"])):
            with self.subTest(coded="display-p3", file=name):
                cells, stderr = self.drawn(self.heif(name, source, *options, coded=(12, 13)))
                self.assertEqual(stderr, "")
                self.assert_close(cells, expected, plain)

    def test_grey_and_cmyk_pictures_go_through_their_profiles(self):
        grey = self.photo.convert("L")
        cmyk = self.photo.convert("CMYK")
        for name, image, icc, options in (("grey.png", grey, "grey", {}),
                                          ("grey.jpg", grey, "grey", {"quality": 95}),
                                          ("grey.tif", grey, "grey", {}),
                                          # Pillow writes CMYK JPEGs inverted, as Adobe does.
                                          ("cmyk.jpg", cmyk, "cmyk", {"quality": 95}),
                                          ("cmyk.tif", cmyk, "cmyk", {})):
            with self.subTest(file=name):
                picture = self.save(image, name, self.profiles[icc], **options)
                with Image.open(picture) as read:
                    read.load()
                    expected = list(to_srgb(read, self.profiles[icc]).getdata())
                    untagged = list(read.convert("RGB").getdata())
                cells, stderr = self.drawn(picture)
                self.assertEqual(stderr, "")
                self.assert_close(cells, expected, untagged)

    def test_transparent_pixels_are_converted_before_they_are_shown_over_white(self):
        rgba = self.photo.convert("RGBA")
        rgba.putalpha(Image.linear_gradient("L").resize(rgba.size))
        icc = self.profiles["prophoto-rgb"]
        for name, options in (("rgba.png", {}), ("rgba.webp", {"lossless": True}), ("rgba.tif", {})):
            with self.subTest(file=name):
                picture = self.save(rgba, name, icc, **options)
                cells, _ = self.drawn(picture)
                self.assert_close(cells, over_white(to_srgb(rgba, icc, "RGBA")), over_white(rgba))

    def test_shrunk_pictures_are_the_full_size_picture_converted_then_halved(self):
        # The companion's default halves the picture: the picture converted at full size and
        # then halved is what it must come close to, for a photo and for fine detail (noise and
        # one-pixel stripes of saturated colours), where converting once shrunk lands tens of
        # levels away.
        chance = random.Random(35)
        noise = Image.new("RGB", (64, 40))
        noise.putdata([tuple(chance.randrange(256) for _ in range(3)) for _ in range(64 * 40)])
        stripes = Image.new("RGB", (64, 40))
        stripes.putdata([((255, 0, 40) if x % 2 else (0, 230, 60)) for y in range(40)
                         for x in range(64)])
        for name, image in (("photo", self.photo), ("noise", noise), ("stripes", stripes)):
            for space in ("adobe-rgb", "prophoto-rgb", "display-p3"):
                with self.subTest(picture=name, space=space):
                    icc = self.profiles[space]
                    picture = self.save(image, "p.png", icc)
                    workbook = self.dir / "out.xlsx"
                    result = convert(picture, "-o", workbook, "--no-rounding")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    expected = to_srgb(image, icc).reduce(2)
                    self.assert_close(cells_of(workbook), list(expected.getdata()),
                                      list(image.reduce(2).getdata()))

    def test_pictures_tagged_srgb_convert_exactly_as_without_a_tag(self):
        chunk = PngImagePlugin.PngInfo()
        chunk.add(b"sRGB", b"\0")
        untagged = self.save(self.photo, "plain.png")
        jpeg = self.save(self.photo, "plain.jpg", quality=90)
        pictures = [(self.save(self.photo, "chunk.png", pnginfo=chunk), untagged),
                    (self.save(self.photo, "icc.png", self.profiles["srgb"]), untagged),
                    (self.save(self.photo, "icc.jpg", self.profiles["srgb"], quality=90), jpeg)]
        if shutil.which("heif-enc"):
            for coded in ((1, 13), (2, 2)):
                pictures.append((self.heif("srgb.heic", untagged, coded=coded),
                                 self.heif("plain.heic", untagged)))
        for tagged, plain in pictures:
            for options in ((), ("--ratio", "0.5"), ("--colours", "16")):
                with self.subTest(picture=tagged.name, options=options):
                    for path, name in ((tagged, "tagged.xlsx"), (plain, "plain.xlsx")):
                        result = convert(path, "-o", self.dir / name, *options)
                        self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(cells_of(self.dir / "tagged.xlsx"), cells_of(self.dir / "plain.xlsx"))

    def test_profiles_that_cannot_be_used_are_passed_over_with_one_warning(self):
        p3 = self.profiles["display-p3"]
        jpeg = self.save(self.photo, "plain.jpg", quality=90)
        png = self.save(self.photo, "plain.png")
        tiff = self.save(self.photo, "plain.tif")
        cases = [
            ("cut short", tiff, self.save(self.photo, "cut.tif", p3[:len(p3) // 2]), "LittleCMS"),
            ("cut short, compressed", png, self.save(self.photo, "cut.png", p3[:len(p3) // 2]), "libpng"),
            ("garbage", tiff, self.save(self.photo, "garbage.tif", b"not a profile" * 40), "配置文件已损坏"),
            ("grey profile on RGB", jpeg, self.save(self.photo, "grey.jpg", self.profiles["grey"], quality=90),
             "这是灰度颜色的配置文件，图片却是RGB的"),
            ("CMYK profile on RGB", png, self.save(self.photo, "cmyk.png", self.profiles["cmyk"]), "libpng"),
            ("over the bound", tiff, self.save(self.photo, "large.tif", p3 + bytes(255 * 65519 + 1 - len(p3))),
             "超过了能读取的上限 16707345 字节"),
        ]
        plain_bytes = jpeg.read_bytes()
        missing = self.dir / "missing.jpg"
        missing.write_bytes(jpeg_with_segments(plain_bytes, p3, [1, 3]))
        cases.append(("a segment missing", jpeg, missing, "JPEG 的 2 个配置文件分段不完整或有重复（第一段说共有 3 段）"))
        if shutil.which("heif-enc"):
            source = self.save(self.photo, "source.png")
            cases.append(("HDR transfer", self.heif("plain.heic", source),
                          self.heif("pq.heic", source, coded=(9, 16)),
                          "传递特性编号是 16（PQ，用于 HDR）"))
        for name, plain, picture, says in cases:
            with self.subTest(case=name):
                cells, stderr = self.drawn(picture)
                self.assertEqual(cells, self.drawn(plain)[0])
                lines = stderr.splitlines()
                self.assertEqual(len(lines), 1, stderr)
                self.assertTrue(lines[0].startswith("注意：图片“" + str(picture) + "”" + WARNING), stderr)
                self.assertIn(says, lines[0])

    def test_segments_in_any_order_make_the_profile(self):
        plain = self.save(self.photo, "plain.jpg", quality=90)
        p3 = self.profiles["display-p3"]
        shuffled = self.dir / "shuffled.jpg"
        shuffled.write_bytes(jpeg_with_segments(plain.read_bytes(), p3, [3, 1, 2]))
        with Image.open(plain) as read:
            stored = read.convert("RGB")
        cells, stderr = self.drawn(shuffled)
        self.assertEqual(stderr, "")
        self.assert_close(cells, list(to_srgb(stored, p3).getdata()), list(stored.getdata()))

    def test_as_stored_reads_no_profile_and_writes_the_same_workbook(self):
        icc = self.profiles["prophoto-rgb"]
        for name, options in (("p.png", {}), ("p.jpg", {"quality": 90}), ("p.tif", {})):
            with self.subTest(file=name):
                tagged = self.save(self.photo, "tagged-" + name, icc, **options)
                plain = self.save(self.photo, "plain-" + name, **options)
                for path, workbook in ((tagged, "tagged.xlsx"), (plain, "plain.xlsx")):
                    result = convert(path, "-o", self.dir / workbook, "--as-stored")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                self.assertEqual(parts_of(self.dir / "tagged.xlsx"), parts_of(self.dir / "plain.xlsx"))


if __name__ == "__main__":
    unittest.main()
