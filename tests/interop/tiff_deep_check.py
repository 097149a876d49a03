"""TIFF files of the kinds libtiff's RGBA interface does not render (10 to
32-bit integer samples, 16 to 64-bit floats, packed samples with alpha),
written by ImageMagick and tifffile, convert to the levels their samples
give: integers by their share of the bit range, rounded; floats clamped to
0..1 or to SMinSampleValue..SMaxSampleValue. The samples are read back by
the independent tools themselves. Rotated and mirrored files (Orientation 1
to 8) come out as ImageMagick and Pillow show them, and a multi-page file
gives its first page. Prints a table of what it saw."""
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import tifffile
from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]
WIDTH, HEIGHT = 37, 23  # odd sizes: partial strips, edge tiles, packed rows of every length
TABLE = []


def convert_all(src, out):
    """Runs the tool over a folder; returns {source name: status name}."""
    result = subprocess.run([CLI, "-f", "bmp", "-o", out, src], capture_output=True, text=True)
    if result.returncode not in (0, 1):
        raise RuntimeError("pixmill-convert ended with %d" % result.returncode)
    statuses = {}
    for line in result.stdout.splitlines():
        status, source = line.split(" ", 2)[:2]
        statuses[os.path.basename(source)] = status
    return statuses


def ours(out, name):
    return np.asarray(Image.open(os.path.join(out, name[:-4] + ".Bmp")).convert("RGB"))


def magick(path, depth):
    """The picture as ImageMagick decodes it, RGB at 8 or 16 bits."""
    raw = subprocess.run(["convert", path + "[0]", "-alpha", "off", "-colorspace", "sRGB",
                          "-depth", str(depth), "-endian", "LSB", "RGB:-"],
                         check=True, capture_output=True).stdout
    dtype = "<u2" if depth == 16 else "u1"
    return np.frombuffer(raw, dtype).reshape(HEIGHT, WIDTH, 3).astype(np.int64)


def by_range(values, bits):
    """Each integer sample at 8 bits: its share of the range, rounded (exactly)."""
    top = (1 << bits) - 1
    return np.vectorize(lambda v: int(Fraction(int(v) * 255, top) + Fraction(1, 2)))(values)


def float_levels(values, low=0.0, high=1.0):
    t = (values.astype(np.float64) - low) / (high - low)
    t = np.where(np.isnan(t), 0.0, np.clip(t, 0.0, 1.0))
    return np.floor(t * 255.0 + 0.5).astype(np.int64)


def noise_png(path, rng, mode):
    channels = {"L": 1, "RGB": 3, "LA": 2, "RGBA": 4}[mode]
    data = rng.integers(0, 256, (HEIGHT, WIDTH, channels), dtype=np.uint8)
    Image.fromarray(data.squeeze() if channels == 1 else data, mode).save(path)


def compare(label, maker, status, got, want, magick8=None):
    if status != "Converted":
        TABLE.append((label, maker, status, "-", "-"))
        return "%s: status %s" % (label, status)
    diff = int(np.abs(got.astype(np.int64) - want).max())
    versus = "-" if magick8 is None else str(int(np.abs(got.astype(np.int64) - magick8).max()))
    TABLE.append((label, maker, status, str(diff), versus))
    return None if diff == 0 else "%s: %d levels off the samples' levels" % (label, diff)


def check_integer_kinds(tmp, failures):
    """Packed and deep integers from ImageMagick; the samples it reads back at
    16 bits give the raw values exactly (its scaling to 16 bits is invertible)."""
    src, out = os.path.join(tmp, "int_src"), os.path.join(tmp, "int_out")
    os.mkdir(src)
    rng = np.random.default_rng(17)
    kinds = [
        # name, bits, source mode, ImageMagick options
        ("gray10.tif", 10, "L", ["-depth", "10", "-compress", "None"]),
        ("gray12_lzw.tif", 12, "L", ["-depth", "12", "-compress", "LZW"]),
        ("gray14_zip.tif", 14, "L", ["-depth", "14", "-compress", "Zip"]),
        ("rgb10_planar.tif", 10, "RGB", ["-depth", "10", "-interlace", "Plane"]),
        ("rgb12_lzw.tif", 12, "RGB", ["-depth", "12", "-compress", "LZW"]),
        ("rgb14_tiled.tif", 14, "RGB", ["-depth", "14", "-define", "tiff:tile-geometry=16x16"]),
        ("rgb16.tif", 16, "RGB", ["-depth", "16"]),
        ("gray12_alpha.tif", 12, "LA", ["-depth", "12"]),
        ("gray4_alpha.tif", 4, "LA", ["-depth", "4"]),
        ("rgb4_alpha.tif", 4, "RGBA", ["-depth", "4"]),
    ]
    for name, bits, mode, options in kinds:
        png = os.path.join(tmp, name + ".png")
        noise_png(png, rng, mode)
        subprocess.run(["convert", png, *options, os.path.join(src, name)], check=True)
    statuses = convert_all(src, out)
    for name, bits, mode, options in kinds:
        path = os.path.join(src, name)
        top = (1 << bits) - 1
        q = magick(path, 16)
        raw = np.vectorize(lambda v: int(Fraction(int(v) * top, 65535) + Fraction(1, 2)))(q)
        want = by_range(raw, bits)
        got = ours(out, name) if statuses.get(name) == "Converted" else None
        failure = compare(name, "ImageMagick " + " ".join(options), statuses.get(name), got, want,
                          magick(path, 8))
        if failure:
            failures.append(failure)


def check_float_kinds(tmp, failures):
    """Floats and 32-bit integers from tifffile, which also reads the samples back."""
    src, out = os.path.join(tmp, "float_src"), os.path.join(tmp, "float_out")
    os.mkdir(src)
    rng = np.random.default_rng(29)
    rgb = rng.random((HEIGHT, WIDTH, 3)) * 1.4 - 0.2  # outside 0..1 at both ends
    gray = rng.random((HEIGHT, WIDTH)) * 1.4 - 0.2
    gray[0, 0] = np.nan
    wide = rng.random((HEIGHT, WIDTH)) * 8.0 - 3.0
    kinds = {
        "half_rgb.tif": (rgb.astype(np.float16), dict(photometric="rgb")),
        "float_rgb_planar.tif": (np.moveaxis(rgb.astype(np.float32), 2, 0),
                                 dict(photometric="rgb", planarconfig="separate")),
        "float_gray_tiled.tif": (gray.astype(np.float32), dict(photometric="minisblack", tile=(16, 16))),
        "double_rgb_tiled.tif": (rgb, dict(photometric="rgb", tile=(16, 16))),
        "float_gray_range.tif": (wide.astype(np.float32),
                                 dict(photometric="minisblack",
                                      extratags=[(340, "d", 1, -2.0, True), (341, "d", 1, 4.0, True)])),
        "float_rgba.tif": (np.dstack([rgb, rng.random((HEIGHT, WIDTH))]).astype(np.float32),
                           dict(photometric="rgb", extrasamples=["unassalpha"])),
        "uint32_gray.tif": (rng.integers(0, 2 ** 32, (HEIGHT, WIDTH), dtype=np.uint32),
                            dict(photometric="minisblack")),
        "uint16_rgb_planar.tif": (rng.integers(0, 2 ** 16, (3, HEIGHT, WIDTH), dtype=np.uint16),
                                  dict(photometric="rgb", planarconfig="separate")),
    }
    for name, (data, options) in kinds.items():
        tifffile.imwrite(os.path.join(src, name), data, **options)
    statuses = convert_all(src, out)
    for name in kinds:
        samples = tifffile.imread(os.path.join(src, name))
        page = tifffile.TiffFile(os.path.join(src, name)).pages[0]
        if page.planarconfig == 2 and samples.ndim == 3 and samples.shape[0] in (3, 4):
            samples = np.moveaxis(samples, 0, 2)
        if samples.ndim == 3:
            samples = samples[:, :, :3]
        if samples.dtype.kind == "f":
            low, high = (-2.0, 4.0) if name == "float_gray_range.tif" else (0.0, 1.0)
            want = float_levels(samples, low, high)
        else:
            want = by_range(samples, samples.dtype.itemsize * 8)
        if want.ndim == 2:
            want = np.dstack([want] * 3)
        got = ours(out, name) if statuses.get(name) == "Converted" else None
        failure = compare(name, "tifffile", statuses.get(name), got, want)
        if failure:
            failures.append(failure)


# How to store an upright picture so that Orientation n shows it upright.
STORED_AS = {1: [], 2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
             6: ["-rotate", "-90"], 7: ["-transverse"], 8: ["-rotate", "90"]}


def check_orientations(tmp, failures):
    """Each Orientation value over the picture stored accordingly (8-bit RGB,
    and 12-bit RGB, which is read sample by sample)."""
    src, out = os.path.join(tmp, "orient_src"), os.path.join(tmp, "orient_out")
    os.mkdir(src)
    rng = np.random.default_rng(41)
    upright_path = os.path.join(tmp, "upright.png")
    noise_png(upright_path, rng, "RGB")
    upright = np.asarray(Image.open(upright_path).convert("RGB")).astype(np.int64)
    names = []
    for value, transform in STORED_AS.items():
        for depth in (8, 12):
            name = "orientation%d_%dbit.tif" % (value, depth)
            path = os.path.join(src, name)
            subprocess.run(["convert", upright_path, *transform, "-depth", str(depth),
                            "-compress", "None", path], check=True)
            subprocess.run(["tiffset", "-s", "274", str(value), path], check=True)
            names.append((name, value, depth))
    statuses = convert_all(src, out)
    for name, value, depth in names:
        path = os.path.join(src, name)
        shown = subprocess.run(["convert", path, "-auto-orient", "-depth", "8", "RGB:-"],
                               check=True, capture_output=True).stdout
        magick_view = np.frombuffer(shown, np.uint8).reshape(HEIGHT, WIDTH, 3).astype(np.int64)
        if depth == 8:
            # Pillow applies the tag as it loads a TIFF file.
            pillow_view = np.asarray(Image.open(path).convert("RGB"))
            if pillow_view.shape != upright.shape or not np.array_equal(pillow_view, upright):
                failures.append(name + ": the fixture does not show upright in Pillow")
        if np.abs(magick_view - upright).max() > 1:
            failures.append(name + ": the fixture does not show upright in ImageMagick")
        got = ours(out, name) if statuses.get(name) == "Converted" else None
        if got is not None and got.shape != upright.shape:
            failures.append("%s: %s, not %s" % (name, got.shape, upright.shape))
            continue
        failure = compare(name, "ImageMagick + tiffset", statuses.get(name), got, upright,
                          magick_view)
        if failure:
            failures.append(failure)


def check_pages_and_broken_files(tmp, failures):
    src, out = os.path.join(tmp, "misc_src"), os.path.join(tmp, "misc_out")
    os.mkdir(src)
    rng = np.random.default_rng(53)
    pages = []
    for i in range(3):
        path = os.path.join(tmp, "page%d.png" % i)
        noise_png(path, rng, "RGB")
        pages.append(path)
    subprocess.run(["convert", *pages, "-compress", "LZW", os.path.join(src, "three_pages.tif")], check=True)
    deep = os.path.join(tmp, "deep.tif")
    subprocess.run(["convert", pages[0], "-depth", "12", "-compress", "None", deep], check=True)
    with open(deep, "rb") as f:
        whole = f.read()
    page = tifffile.TiffFile(deep).pages[0]
    strips_end = max(o + n for o, n in zip(page.dataoffsets, page.databytecounts))
    for name, data in (("deep_cut_half.tif", whole[:len(whole) // 2]),
                       ("deep_cut_in_last_strip.tif", whole[:strips_end - 10])):
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    statuses = convert_all(src, out)
    failure = compare("three_pages.tif", "ImageMagick", statuses.get("three_pages.tif"),
                      ours(out, "three_pages.tif") if statuses.get("three_pages.tif") == "Converted" else None,
                      np.asarray(Image.open(pages[0]).convert("RGB")).astype(np.int64))
    if failure:
        failures.append(failure)
    for name in ("deep_cut_half.tif", "deep_cut_in_last_strip.tif"):
        TABLE.append((name, "ImageMagick, cut", statuses.get(name), "-", "-"))
        if statuses.get(name) != "SourceUnreadable":
            failures.append("%s: status %s" % (name, statuses.get(name)))


def print_table():
    print("%-28s %-50s %-17s %8s %8s" % ("file", "made by", "status", "vs samples", "vs IM 8-bit"))
    for row in TABLE:
        print("%-28s %-50s %-17s %8s %8s" % row)


def main():
    code = run_checks([check_integer_kinds, check_float_kinds, check_orientations,
                       check_pages_and_broken_files],
                      "deep, packed, rotated and multi-page TIFF files agree with ImageMagick, tifffile and Pillow")
    print_table()
    return code


if __name__ == "__main__":
    sys.exit(main())
