"""How far converting a picture's colours after shrinking it lands from converting them first.

The companion turns a picture's colour profile into sRGB as each row is decoded, before the
picture is shrunk; converting once shrunk would convert a quarter of the pixels at the default
ratio. The reference is the full-size picture converted by Pillow's ImageCms (LittleCMS,
perceptual, as jpgicc converts) and then halved by averaging each 2 x 2 block. For each profile this prints the mean absolute
difference per component and its 99th percentile of:

  shrunk first    the same halving and conversion in the other order, by Pillow: the order alone
  companion PNG   tavrelon-convert's own cells (--no-rounding) for a PNG of the photo
  companion JPEG  the same for the JPEG, which libjpeg halves while decoding (its reduced DCT)
  no profile      the photo's numbers taken as sRGB, as before profiles were read

and, apart, how far the companion's JPEG halving lands from the 2 x 2 average with no profile at
all: the part of the JPEG column that the order of conversion has no share in.

Usage: /usr/bin/python3 bench/profile_order_benchmark.py build/release [WIDTH HEIGHT]
(the build folder holds tavrelon-convert, tests/support/make_photo and make_profile).
"""
import io
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import numpy
from PIL import Image, ImageCms

build = Path(sys.argv[1])
width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (3840, 2400)
convert = build / "tavrelon-convert"


def differences(got, want):
    diffs = numpy.abs(numpy.asarray(got, dtype=numpy.int16) - numpy.asarray(want, dtype=numpy.int16))
    assert diffs.shape == (height // 2, width // 2, 3), diffs.shape
    return f"{diffs.mean():5.2f} ({int(numpy.percentile(diffs, 99)):2d})"


def companion_cells(picture, folder):
    """The pixels of the companion's workbook at the default ratio, unrounded: its red, green and
    blue numbers (--values rgb), read straight from the sheet's XML, three cells a pixel in rows."""
    subprocess.run([convert, picture, "-o", folder / "out.xlsx", "--values", "rgb", "--no-rounding"],
                   check=True, capture_output=True)
    with zipfile.ZipFile(folder / "out.xlsx") as workbook:
        sheet = workbook.read("xl/worksheets/sheet1.xml")
    numbers = numpy.array(re.findall(rb"<v>(\d+)</v>", sheet), dtype=numpy.int16)
    return numbers.reshape(height // 2, width // 2, 3)


with tempfile.TemporaryDirectory() as name:
    folder = Path(name)
    subprocess.run([build / "tests/support/make_photo", folder / "photo.jpg", str(width), str(height)],
                   check=True)
    jpeg = (folder / "photo.jpg").read_bytes()
    with Image.open(folder / "photo.jpg") as decoded:
        photo = decoded.convert("RGB")
    srgb = ImageCms.createProfile("sRGB")
    untagged = companion_cells(folder / "photo.jpg", folder)
    print(f"{width} x {height}, halved; mean absolute difference per component (99th percentile)")
    print(f"JPEG halved while decoding against the 2 x 2 average, no profile: "
          f"{differences(untagged, photo.reduce(2))}")
    print(f"{'profile':14} {'shrunk first':>13} {'companion PNG':>14} {'companion JPEG':>15} {'no profile':>11}")
    for space in ("display-p3", "adobe-rgb", "prophoto-rgb"):
        subprocess.run([build / "tests/support/make_profile", space, folder / "p.icc"], check=True)
        icc = (folder / "p.icc").read_bytes()
        profile = ImageCms.ImageCmsProfile(io.BytesIO(icc))
        reference = ImageCms.profileToProfile(photo, profile, srgb).reduce(2)
        shrunk_first = ImageCms.profileToProfile(photo.reduce(2), profile, srgb)
        photo.save(folder / "p.png", icc_profile=icc, compress_level=1)
        segment = b"ICC_PROFILE\0\x01\x01" + icc
        (folder / "p.jpg").write_bytes(jpeg[:2] + b"\xff\xe2" + (len(segment) + 2).to_bytes(2, "big") +
                                       segment + jpeg[2:])
        print(f"{space:14} {differences(shrunk_first, reference):>13} "
              f"{differences(companion_cells(folder / 'p.png', folder), reference):>14} "
              f"{differences(companion_cells(folder / 'p.jpg', folder), reference):>15} "
              f"{differences(photo.reduce(2), reference):>11}")
