"""Writes more of the picture fuzzer's seeds into a folder: pictures of every colour model the
companion reads as shown, written by Pillow (grey, grey with alpha, palettes with transparency,
RGBA, 16-bit grey, 1-bit, CMYK; still, animated and interlaced GIFs, one larger than its screen
and one cut short; an animated WebP; pictures whose Exif says they are turned), and HEIC and AVIF
ones by heif-enc where it is installed; with the Display P3 profile make_seeds leaves in the
folder, a WebP carrying it and a HEIC carrying it or, in its place, HEIF's coded colours (nclx)
of Display P3 and of an HDR transfer.

Usage: /usr/bin/python3 fuzz/make_picture_seeds.py FOLDER
"""
import shutil
import subprocess
import sys
from pathlib import Path

from PIL import Image

folder = Path(sys.argv[1])
folder.mkdir(parents=True, exist_ok=True)
base = Image.new("RGBA", (9, 6))
base.putdata([((x * 29) % 256, (y * 41) % 256, (x * y * 7) % 256, (x * 28 + y * 9) % 256)
              for y in range(6) for x in range(9)])
palette = base.convert("RGB").quantize(colors=8)
transparent = palette.copy()
transparent.info["transparency"] = 1
grey16 = Image.new("I;16", base.size)
grey16.putdata([(i * 4099) % 65536 for i in range(9 * 6)])
turned = Image.Exif()
turned[0x0112] = 6

seeds = {
    "grey.png": (base.convert("L"), {}),
    "grey_alpha.png": (base.convert("LA"), {}),
    "palette_transparent.png": (transparent, {}),
    "rgba.png": (base, {}),
    "grey16.png": (grey16, {}),
    "one_bit.png": (base.convert("1"), {}),
    "turned.png": (base.convert("RGB"), {"exif": turned}),
    "grey.jpg": (base.convert("L"), {}),
    "cmyk.jpg": (base.convert("CMYK"), {}),
    "turned.jpg": (base.convert("RGB"), {"exif": turned}),
    "rgba.webp": (base, {"lossless": True}),
    "turned.webp": (base.convert("RGB"), {"exif": turned}),
    "palette.tif": (palette, {}),
    "cmyk.tif": (base.convert("CMYK"), {}),
    "grey_alpha.tif": (base.convert("LA"), {}),
    "one_bit.tif": (base.convert("1"), {"compression": "group4"}),
    "turned.tif": (base.convert("RGB"), {"tiffinfo": {0x0112: 6}}),
    "palette.bmp": (palette, {}),
    "one_bit.bmp": (base.convert("1"), {}),
    "still.gif": (palette, {}),
    "transparent.gif": (transparent, {}),
    "interlaced.gif": (palette, {"interlace": True}),
}
for name, (image, options) in seeds.items():
    image.save(folder / name, **options)
if (folder / "display_p3.icc").exists():
    base.save(folder / "profile.webp", lossless=True, icc_profile=(folder / "display_p3.icc").read_bytes())
frames = [palette.rotate(angle) for angle in (0, 90, 180)]
frames[0].save(folder / "animated.gif", save_all=True, append_images=frames[1:], duration=50)
# A logical screen smaller than the first frame, which is drawn whole; an animation cut short in
# a later frame, whose first frame still converts.
still = bytearray((folder / "still.gif").read_bytes())
still[6:10] = (4).to_bytes(2, "little") * 2
(folder / "frame_past_the_screen.gif").write_bytes(still)
animated = (folder / "animated.gif").read_bytes()
(folder / "cut_after_the_first_frame.gif").write_bytes(animated[:len(animated) * 2 // 3])
frames[0].convert("RGBA").save(folder / "animated.webp", save_all=True,
                               append_images=[f.convert("RGBA") for f in frames[1:]], lossless=True)

if shutil.which("heif-enc"):
    base.convert("RGB").save(folder / "heif_source.png")
    base.save(folder / "heif_alpha_source.png")
    for name, source, options in (("photo.heic", "heif_source.png", []),
                                  ("alpha.heic", "heif_alpha_source.png", []),
                                  ("photo.avif", "heif_source.png", ["-A"])):
        subprocess.run(["heif-enc", *options, "-o", str(folder / name), str(folder / source)],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    profile = folder / "display_p3.icc"
    if profile.exists():
        base.convert("RGB").save(folder / "heif_profile_source.png", icc_profile=profile.read_bytes())
        subprocess.run(["heif-enc", "-o", str(folder / "profile.heic"), str(folder / "heif_profile_source.png")],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (folder / "heif_profile_source.png").unlink()
        if (folder / "profile.heic").exists():
            heif = (folder / "profile.heic").read_bytes()
            at = heif.find(b"colrprof") - 4
            size = int.from_bytes(heif[at:at + 4], "big")
            # The profile's colour box turned into coded colours, a free box filling its room.
            for name, primaries, transfer in (("coded_p3.heic", 12, 13), ("coded_pq.heic", 9, 16)):
                box = b"\0\0\0\x13colrnclx" + bytes([0, primaries, 0, transfer, 0, 6, 0x80])
                free = (size - 19).to_bytes(4, "big") + b"free" + bytes(size - 27)
                (folder / name).write_bytes(heif[:at] + box + free + heif[at + size:])
    for source in ("heif_source.png", "heif_alpha_source.png"):
        (folder / source).unlink()
