"""How a workbook opens, read back with openpyxl: the sheet's zoom shows the whole picture.

tavrelon-convert writes each workbook; openpyxl, an independent reader, reads the view and the
fills, so the zoom is checked by something other than our own writer.
"""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import openpyxl

CONVERT = os.environ["TAVRELON_CONVERT"]
MAKE_PHOTO = os.environ["TAVRELON_MAKE_PHOTO"]


class SheetView(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def convert(self, width, height, *options):
        picture = Path(self.folder.name) / f"photo {width}x{height}.jpg"
        subprocess.run([MAKE_PHOTO, picture, str(width), str(height)], check=True)
        workbook = picture.with_suffix(".xlsx")
        subprocess.run([CONVERT, picture, "-o", workbook, *options], check=True,
                       stdout=subprocess.DEVNULL)
        return openpyxl.load_workbook(workbook).active

    def test_the_zoom_fits_small_medium_and_huge_pictures(self):
        # Halved sizes: 20x10 (400%, the most), 200x120 (48%: rows limit, 70000 / 1440),
        # 1001x600 (10%, the least: 10000 / 1001 is just below it).
        for width, height, zoom in ((40, 20, 400), (400, 240, 48), (2002, 1200, 10)):
            with self.subTest(size=f"{width}x{height}"):
                sheet = self.convert(width, height)
                self.assertEqual(sheet.sheet_view.zoomScale, zoom)
                self.assertEqual(sheet.sheet_view.zoomScaleNormal, zoom)
                self.assertEqual((sheet.max_column, sheet.max_row), (width // 2, height // 2))
                corner = sheet.cell(row=height // 2, column=width // 2).fill
                self.assertEqual(corner.fill_type, "solid")
                self.assertEqual(len(corner.fgColor.rgb), 8)

    def test_a_zoom_given_by_hand_is_used_and_fit_is_the_default(self):
        self.assertEqual(self.convert(400, 240, "--zoom", "250").sheet_view.zoomScale, 250)
        self.assertEqual(self.convert(400, 240, "--zoom", "fit").sheet_view.zoomScale, 48)

    def test_a_zoom_outside_excels_range_is_refused(self):
        picture = Path(self.folder.name) / "p.jpg"
        subprocess.run([MAKE_PHOTO, picture, "8", "8"], check=True)
        for zoom in ("9", "401", "big", ""):
            with self.subTest(zoom=zoom):
                result = subprocess.run([CONVERT, picture, "--zoom", zoom], capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn("--zoom", result.stderr)
                self.assertFalse(picture.with_suffix(".xlsx").exists())


if __name__ == "__main__":
    unittest.main()
