"""Pictures for the integration tests, made and read with Python's zlib alone, so that the
expected colours are known exactly."""
import struct
import zlib
from pathlib import Path


def write_png(path, rows):
    """Writes an 8-bit RGB PNG; rows is a list of rows of (r, g, b)."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    Path(path).write_bytes(
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def round_component(value, step=5.0):
    """Rounded to a multiple of step, halves away from zero, cut toward zero, within 0..255."""
    quotient = value / step
    whole = int(quotient + 0.5) if quotient >= 0 else -int(-quotient + 0.5)
    return max(0, min(255, int(whole * step)))
