"""How close our few chosen colours draw real photos, beside Pillow's median cut and pngquant.

Usage (Debian's python3, which has Pillow and numpy; `scripts/install-deps --benchmarks`
installs the photos' packages, numpy and pngquant):
    /usr/bin/python3 bench/palette_benchmark.py build/release/bench/palette_benchmark [RUNS]

Each photo comes from a Debian package. It is halved by our own reader and area shrink, as the
converter does at ratio 0.5, and written as a PNG; our quantiser, Pillow's median cut
(Image.quantize, no dither) and pngquant (--nofs --speed 1) each draw that same PNG in 16, 64
and 256 colours. The table gives the mean squared error per component against the halved photo
(lower is better), its ratio to pngquant's, and the best of RUNS runs (3 by default) of our
colour choice, our drawing of every pixel without and with dither, in seconds, beside
pngquant's whole run. The photo of 3840x2400 is cut from the middle of a larger one: no Debian
package ships a photograph of exactly that size. The last picture is of that size as shipped,
but a rendered one (smooth gradients, no grain), where quantisers are seen to band.
"""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
from PIL import Image

BACKGROUNDS = Path("/usr/share/backgrounds")

# (name, package, file, size to cut from the middle or None)
PHOTOS = [
    ("seeding", "lomiri-wallpapers-16.04", "seeding_by_Clements_Engelhardt.jpg", (3840, 2400)),
    ("picos", "lomiri-wallpapers-16.04", "picosdeeuropa_by_Aitzol_Berasategi.jpg", None),
    ("brushes", "lomiri-wallpapers-16.04", "Picture_1A_by_freespace.jpg", None),
    ("dragonfly", "lomiri-wallpapers-16.04", "Dragonfly_by_Bolly.jpg", None),
    ("ukui-render", "ukui-wallpapers", "2004default.jpg", None),
]
COLOURS = [16, 64, 256]


def squared_error(original, drawn):
    """Mean squared error per component of two pictures of one size."""
    a = numpy.asarray(Image.open(original).convert("RGB"), dtype=numpy.int32)
    b = numpy.asarray(Image.open(drawn).convert("RGB"), dtype=numpy.int32)
    assert a.shape == b.shape, (original, drawn)
    return float(numpy.mean((a - b) ** 2))


def colour_count(path):
    pixels = numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.uint32).reshape(-1, 3)
    return len(numpy.unique(pixels[:, 0] << 16 | pixels[:, 1] << 8 | pixels[:, 2]))


def ours(program, halved, colours, out, runs, dither=False):
    command = [program, "reduce", str(halved), str(colours), str(out), str(runs)]
    line = subprocess.run(command + (["--dither"] if dither else []),
                          check=True, capture_output=True, text=True).stdout.split()
    fields = dict(zip(line[::2], line[1::2]))
    return float(fields["choose"]), float(fields["map"])


def pillow(halved, colours, out):
    start = time.perf_counter()
    image = Image.open(halved).convert("RGB")
    drawn = image.quantize(colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    drawn.convert("RGB").save(out)
    return time.perf_counter() - start


def pngquant(halved, colours, out):
    start = time.perf_counter()
    subprocess.run(["pngquant", "--nofs", "--speed", "1", "--force", "--output", str(out),
                    str(colours), "--", str(halved)], check=True)
    return time.perf_counter() - start


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"{'photo':<24} {'N':>4} {'ours':>8} {'Pillow':>8} {'pngquant':>8} {'ours/pq':>8}"
          f" {'choose s':>9} {'map s':>7} {'dither s':>8} {'pq s':>6}")
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        for name, package, file, cut in PHOTOS:
            source = BACKGROUNDS / file
            if not source.exists():
                sys.exit(f"{source} is missing: install the Debian package {package}")
            if cut:
                image = Image.open(source)
                left, top = (image.width - cut[0]) // 2, (image.height - cut[1]) // 2
                cut_path = folder / f"{name}-{cut[0]}x{cut[1]}.png"
                image.crop((left, top, left + cut[0], top + cut[1])).save(cut_path,
                                                                          compress_level=1)
                source = cut_path
            halved = folder / f"{name}.png"
            size = subprocess.run([program, "halve", str(source), str(halved)], check=True,
                                  capture_output=True, text=True).stdout.strip()
            label = f"{name} {size}"
            print(f"# {label}: {colour_count(halved)} colours after halving, from {package}")
            for colours in COLOURS:
                out = {tool: folder / f"{name}-{colours}-{tool}.png"
                       for tool in ("ours", "pillow", "pngquant")}
                choose, mapping = ours(program, halved, colours, out["ours"], runs)
                _, dithering = ours(program, halved, colours, folder / "dithered.png", runs, True)
                pillow(halved, colours, out["pillow"])
                pq_seconds = pngquant(halved, colours, out["pngquant"])
                error = {tool: squared_error(halved, path) for tool, path in out.items()}
                print(f"{label:<24} {colours:>4} {error['ours']:>8.2f} {error['pillow']:>8.2f}"
                      f" {error['pngquant']:>8.2f} {error['ours'] / error['pngquant']:>8.3f}"
                      f" {choose:>9.3f} {mapping:>7.3f} {dithering:>8.3f} {pq_seconds:>6.2f}",
                      flush=True)


if __name__ == "__main__":
    main()
