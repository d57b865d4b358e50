"""Draws the window icon, a 16x16 sheet of coloured cells, as a 24-bit ICO (894 bytes), and
writes it as Base64 text to icon.ico.base64. Run again after changing the picture."""
import base64
import struct
from pathlib import Path

SIZE = 16


def colour(x, y):
    # A grid line every fourth pixel over a sunset: the picture drawn in cells.
    if x % 4 == 3 or y % 4 == 3:
        return (60, 60, 60)
    row, column = y // 4, x // 4
    skies = [(250, 200, 90), (245, 150, 70), (220, 90, 80), (110, 60, 120)]
    r, g, b = skies[row]
    return (max(0, r - 12 * column), max(0, g - 8 * column), min(255, b + 10 * column))


pixels = b""
for y in reversed(range(SIZE)):  # rows are stored bottom-up
    for x in range(SIZE):
        r, g, b = colour(x, y)
        pixels += bytes((b, g, r))
mask = b"\x00\x00\x00\x00" * SIZE  # 1 bit a pixel, rows padded to 4 bytes: all opaque
header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + pixels + mask
icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 22) + image
assert len(icon) == 894, len(icon)
Path(__file__).with_name("icon.ico.base64").write_text(base64.b64encode(icon).decode() + "\n")
