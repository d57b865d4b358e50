#!/usr/bin/env bash
# Makes libreoffice_calc.xlsx once: a 24 x 16 picture (libreoffice_calc_picture.png, written with
# Python's zlib) converted by our tavrelon-convert at ratio 1 without rounding, then opened and
# saved as .xlsx by LibreOffice Calc (Debian's libreoffice-calc-nogui, headless), which writes
# the fills, styles and theme its own way.
# Usage: make_libreoffice_workbook.sh PATH/TO/tavrelon-convert
set -euo pipefail
convert=${1:?usage: $0 PATH/TO/tavrelon-convert}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$here/libreoffice_calc_picture.png" <<'PYTHON'
import struct, sys, zlib
width, height = 24, 16
rows = [[((x * 11) % 256, (y * 17) % 256, ((x ^ y) * 9) % 256) if (x + y) % 7 else (255, 255, 255)
         for x in range(width)] for y in range(height)]
raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                            + struct.pack(">I", zlib.crc32(kind + data)))
open(sys.argv[1], "wb").write(
    b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
PYTHON

"$convert" "$here/libreoffice_calc_picture.png" -o "$work/ours.xlsx" --ratio 1 --no-rounding
libreoffice --headless -env:UserInstallation="file://$work/profile" \
    --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$work/saved" "$work/ours.xlsx"
cp "$work/saved/ours.xlsx" "$here/libreoffice_calc.xlsx"
