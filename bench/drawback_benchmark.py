"""Drawing a photo's workbook back into a PNG, against openpyxl reading the same workbook's fills.

Usage: /usr/bin/python3 bench/drawback_benchmark.py [BUILD_DIR] (default build/release)
Makes a 3840x2400 photo with make_photo, converts it with tavrelon-convert's defaults (halved and
rounded: 1920x1200, about 2.3 million cells), then times, each in a fresh process, our drawing
back (tavrelon-convert BOOK.xlsx, best of 7 runs, with its peak memory) and openpyxl loading the workbook in its
fastest, read-only mode and reading every cell's fill colour (best of 2). Prints both, their
ratio and the machine's load.
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release")

OPENPYXL_READER = """
import sys, openpyxl
workbook = openpyxl.load_workbook(sys.argv[1], read_only=True)
filled = 0
for row in workbook.active.iter_rows():
    for cell in row:
        if cell.fill.fill_type == "solid" and cell.fill.fgColor.rgb:
            filled += 1
print(filled)
"""


def run(command):
    """Wall time and peak resident memory (MB) of one run of a command in a fresh process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    output = process.stdout.read().decode()
    if status != 0:
        sys.exit(f"{command[0]} failed: {process.stderr.read().decode()}")
    process.wait()
    return elapsed, usage.ru_maxrss / 1024, output


def main():
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        photo, workbook, png = folder / "photo.jpg", folder / "photo.xlsx", folder / "photo.png"
        subprocess.run([BUILD / "tests/support/make_photo", photo, "3840", "2400"], check=True)
        subprocess.run([BUILD / "tavrelon-convert", photo, "-o", workbook], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"workbook: {workbook.stat().st_size / 1e6:.1f} MB")

        ours = [run([str(BUILD / "tavrelon-convert"), str(workbook), "-o", str(png)])
                for _ in range(7)]
        best, memory, size = min(ours)
        print(f"ours: {size.strip().splitlines()[1]}, best {best:.3f} s of {len(ours)}, "
              f"median {sorted(t for t, _, _ in ours)[len(ours) // 2]:.3f} s, "
              f"peak memory {max(m for _, m, _ in ours):.0f} MB, PNG {png.stat().st_size / 1e6:.1f} MB")

        theirs = [run(["/usr/bin/python3", "-c", OPENPYXL_READER, str(workbook)]) for _ in range(2)]
        their_best, their_memory, filled = min(theirs)
        print(f"openpyxl (read-only, every cell's fill): {filled.strip()} filled cells, "
              f"best {their_best:.2f} s of {len(theirs)}, peak memory {their_memory:.0f} MB")
        print(f"ratio: openpyxl takes {their_best / best:.0f} times as long")
    print("load average: " + " ".join(f"{load:.1f}" for load in os.getloadavg()) +
          f" on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
