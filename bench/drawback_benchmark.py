"""Drawing photos' workbooks back into PNGs, against openpyxl reading the same workbooks' fills;
and what workbooks built to cost much cost.

Usage: /usr/bin/python3 bench/drawback_benchmark.py [BUILD_DIR] [--quick]
(default build/release). For photos of 1000x872, 1920x1200 and 3840x2400 pixels made with
make_photo and converted with tavrelon-convert's defaults (halved and rounded: from 218 thousand
to 2.3 million cells, tens of thousands of colours), times in fresh processes our drawing back
(tavrelon-convert BOOK.xlsx, best of 5) and openpyxl loading the workbook in its fastest,
read-only mode and reading every cell's fill colour (best of 2; --quick: the first photo only,
once). Time is CPU time, user and system together, over all threads: what the work costs,
whatever else the machine is doing. Then times workbooks of many <col> elements spanning every
column, before and after the cells, against a plain sheet of as many inflated bytes.
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
QUICK = "--quick" in sys.argv
BUILD = Path(ARGS[0] if ARGS else "build/release")
CONVERT = BUILD / "tavrelon-convert"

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

NAMESPACES = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
              'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def run(command):
    """CPU seconds (user and system), wall seconds and peak memory (MB) of one run in a fresh
    process, with its standard output."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    output = process.stdout.read().decode()
    if status != 0:
        sys.exit(f"{command[0]} failed: {process.stderr.read().decode()}")
    process.wait()
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024, output


def best(command, runs):
    results = [run(command) for _ in range(runs)]
    return min(results), results


def workbook_with_sheet(path, sheet):
    """A workbook of one sheet with the given children, and one cell format."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml",
                         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                         '<Default Extension="xml" ContentType="application/xml"/></Types>')
        archive.writestr("_rels/.rels",
                         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        archive.writestr("xl/workbook.xml",
                         f'<workbook {NAMESPACES}><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels",
                         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                         '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>')
        archive.writestr("xl/worksheets/sheet1.xml", f"<worksheet {NAMESPACES}>{sheet}</worksheet>")
        archive.writestr("xl/styles.xml", f'<styleSheet {NAMESPACES}><cellXfs count="1"><xf/></cellXfs></styleSheet>')


def photos(folder):
    print("photo workbooks: ours (tavrelon-convert BOOK.xlsx) against openpyxl, CPU seconds")
    sizes = [(1000, 872)] if QUICK else [(1000, 872), (1920, 1200), (3840, 2400)]
    for width, height in sizes:
        photo, workbook, png = folder / "photo.jpg", folder / "photo.xlsx", folder / "photo.png"
        subprocess.run([BUILD / "tests/support/make_photo", photo, str(width), str(height)], check=True)
        subprocess.run([CONVERT, photo, "-o", workbook], check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(workbook) as archive:
            sheet = archive.getinfo("xl/worksheets/sheet1.xml").file_size
            styles = archive.getinfo("xl/styles.xml").file_size
        (ours, wall, memory, _), _ = best([str(CONVERT), str(workbook), "-o", str(png)], 1 if QUICK else 5)
        (theirs, _, their_memory, filled), _ = best(["/usr/bin/python3", "-c", OPENPYXL_READER, str(workbook)],
                                                    1 if QUICK else 2)
        print(f"  {width}x{height} photo, {int(filled)} cells, sheet {sheet / 1e6:.1f} MB, styles "
              f"{styles / 1e6:.1f} MB: ours {ours:.3f} s CPU ({wall:.3f} s wall, {memory:.0f} MB), "
              f"openpyxl {theirs:.2f} s CPU ({their_memory:.0f} MB): {theirs / ours:.1f} times")


def column_ranges(folder):
    print("workbooks of <col> elements spanning every column, then one cell: CPU seconds")
    # Up to as many as fit in what a sheet of one cell may inflate to (64 MB and a little).
    col = '<col min="1" max="16384" style="0"/>'
    for count in (200_000,) if QUICK else (200_000, 1_700_000):
        cols = col * count
        cases = {
            "before the cells": f"<cols>{cols}</cols><sheetData><row r=\"1\"><c r=\"A1\"/></row></sheetData>",
            "after the cells": f"<sheetData><row r=\"1\"><c r=\"A1\"/></row></sheetData><cols>{cols}</cols>",
            # As many inflated bytes of cells, for comparison.
            "cells instead": "<sheetData>" + "".join(
                f'<row r="{row + 1}">' + '<c s="0"/>' * 1000 + "</row>"
                for row in range(len(cols) // 10_000)) + "</sheetData>",
        }
        for name, sheet in cases.items():
            workbook = folder / "ranges.xlsx"
            workbook_with_sheet(workbook, sheet)
            (seconds, _, _, _), _ = best([str(CONVERT), str(workbook), "-o", str(folder / "ranges.png")], 1)
            print(f"  {count} cols, {name}: {workbook.stat().st_size / 1e6:.2f} MB, "
                  f"{len(sheet) / 1e6:.0f} MB inflated, {seconds:.2f} s CPU, "
                  f"{seconds * 1e9 / len(sheet):.0f} ns a byte")


def main():
    with tempfile.TemporaryDirectory() as folder:
        photos(Path(folder))
        column_ranges(Path(folder))
    print("load average: " + " ".join(f"{load:.1f}" for load in os.getloadavg()) +
          f" on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
