"""One tavrelon-convert run for 100 small pictures against 100 runs of one picture each.

Usage: python3 bench/batch_benchmark.py build/release/tavrelon-convert
Prints the best and median wall time of each way; the pictures are 32x32 PNGs made here.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The integration tests' PNG writer; they name their programs at import, which this does not use.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "integration"))
os.environ.setdefault("TAVRELON_CONVERT", "")
os.environ.setdefault("TAVRELON_MAKE_PHOTO", "")
from test_convert import write_png  # noqa: E402


def timed(commands):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    convert = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        pictures = []
        for i in range(100):
            path = Path(folder) / f"p{i:03}.png"
            write_png(path, [[((x * 13 + i) % 256, (y * 29) % 256, 7) for x in range(32)] for y in range(32)])
            pictures.append(str(path))
        one_run = [timed([[convert, *pictures]]) for _ in range(5)]
        many_runs = [timed([[convert, picture] for picture in pictures]) for _ in range(3)]
    print(f"one run for 100 pictures: best {min(one_run):.2f} s, median {statistics.median(one_run):.2f} s")
    print(f"100 runs of one picture:  best {min(many_runs):.2f} s, median {statistics.median(many_runs):.2f} s")


if __name__ == "__main__":
    main()
