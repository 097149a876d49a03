"""PNG and TIFF files we write open in Pillow and ImageMagick with exactly the
source pixels, and PNG and TIFF files written by those tools in their
common modes convert to bitmaps with the pixels the tools themselves decode."""
import os
import random
import subprocess
import sys

from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]
WIDTH, HEIGHT = 37, 23  # odd sizes: rows of every length modulo 4 and 8


def gray(r, g, b):
    return (306 * r + 601 * g + 117 * b) >> 10


def convert_all(fmt, src, out, *options):
    """Runs the tool over a folder; returns {source name: status name}."""
    result = subprocess.run([CLI, "-f", fmt, *options, "-o", out, src],
                            capture_output=True, text=True)
    statuses = {}
    for line in result.stdout.splitlines():
        status, source = line.split(" ", 2)[:2]
        statuses[os.path.basename(source)] = status
    return statuses


def magick_rgb(path):
    return subprocess.run(["convert", path, "-depth", "8", "RGB:-"], check=True,
                          capture_output=True).stdout


def magick_identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path], check=True,
                          capture_output=True, text=True).stdout.strip()


def noise_rgb(rng):
    return Image.frombytes("RGB", (WIDTH, HEIGHT),
                           bytes(rng.randrange(256) for _ in range(WIDTH * HEIGHT * 3)))


def check_our_files(tmp, failures):
    """BMP sources written by Pillow go out as PNG and TIFF."""
    src = os.path.join(tmp, "ours_src")
    os.mkdir(src)
    rng = random.Random(3)
    source = noise_rgb(rng)
    source.save(os.path.join(src, "noise.bmp"))
    wide = Image.frombytes("RGB", (1, 5), bytes(range(15)))
    wide.save(os.path.join(src, "thin.bmp"))
    pictures = {"noise": source, "thin": wide}

    for fmt, ext, options in (("png", ".Png", ()), ("tif", ".Tif", ()), ("tif", ".Tif", ("--gray",))):
        out = os.path.join(tmp, "ours_" + fmt + "_".join(options))
        statuses = convert_all(fmt, src, out, *options)
        for name, picture in pictures.items():
            label = "%s -f %s %s" % (name, fmt, " ".join(options))
            if statuses.get(name + ".bmp") != "Converted":
                failures.append(label + ": status " + str(statuses.get(name + ".bmp")))
                continue
            path = os.path.join(out, name + ext)
            expected = picture.tobytes()
            if options:
                expected = bytes(v for p in picture.getdata() for v in (gray(*p),) * 3)
            img = Image.open(path)
            if img.size != picture.size or img.convert("RGB").tobytes() != expected:
                failures.append(label + ": Pillow sees other pixels")
            magick_expected = expected
            if options:
                # The colour map holds level × 256, which ImageMagick scales
                # as a 16-bit value: level × 256 × 255 / 65535, truncated.
                magick_expected = bytes(v * 256 * 255 // 65535 for v in expected)
            if magick_rgb(path) != magick_expected:
                failures.append(label + ": ImageMagick sees other pixels")
            if fmt == "png":
                if img.mode != "RGB" or img.info.get("interlace") != 1:
                    failures.append(label + ": not interlaced 8-bit RGB (%s, %s)"
                                    % (img.mode, img.info.get("interlace")))
            else:
                with open(path, "rb") as f:
                    if f.read(4) != b"II*\0":
                        failures.append(label + ": not a little-endian TIFF")
                want = ("P", 1, 3) if options else ("RGB", 1, 2)
                got = (img.mode, img.tag_v2.get(259), img.tag_v2.get(262))
                if got != want:
                    failures.append(label + ": mode, compression, photometric %s, not %s" % (got, want))


def check_foreign_files(tmp, failures):
    """PNG and TIFF files from the independent writers convert to BMP."""
    src = os.path.join(tmp, "foreign_src")
    out = os.path.join(tmp, "foreign_out")
    os.mkdir(src)
    rng = random.Random(9)
    rgb = noise_rgb(rng)
    alpha = Image.frombytes("L", rgb.size, bytes(rng.randrange(256) for _ in range(WIDTH * HEIGHT)))
    rgba = rgb.copy()
    rgba.putalpha(alpha)
    palette = rgb.quantize(colors=50)
    pictures = {
        "L": rgb.convert("L"),
        "P": palette,
        "RGB": rgb,
        "RGBA": rgba,
        "1": rgb.convert("L").point(lambda v: 255 if v > 127 else 0).convert("1"),
    }
    expected = {}
    for mode, picture in pictures.items():
        # Alpha is dropped: the colour samples as stored.
        want = picture.convert("RGB").tobytes()
        picture.save(os.path.join(src, "png_%s.png" % mode))
        expected["png_%s.png" % mode] = want
        for compression in ("raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"):
            name = "tif_%s_%s.tif" % (mode, compression)
            picture.save(os.path.join(src, name), compression=compression)
            tif_want = want
            if mode == "RGBA":
                # Unassociated alpha: libtiff's RGBA rendering premultiplies.
                tif_want = bytes((c * a + 127) // 255 for p in picture.getdata()
                                 for c, a in ((p[0], p[3]), (p[1], p[3]), (p[2], p[3])))
            expected[name] = tif_want
    # ImageMagick: an interlaced PNG and a two-page TIFF (the first page counts).
    subprocess.run(["convert", os.path.join(src, "png_RGB.png"), "-interlace", "PNG",
                    os.path.join(src, "magick_interlaced.png")], check=True)
    expected["magick_interlaced.png"] = rgb.tobytes()
    subprocess.run(["convert", os.path.join(src, "png_RGB.png"), os.path.join(src, "png_L.png"),
                    "-compress", "None", os.path.join(src, "magick_pages.tif")], check=True)
    expected["magick_pages.tif"] = rgb.tobytes()
    # 16 bits per sample, each an 8-bit level × 257: the same picture.
    subprocess.run(["convert", os.path.join(src, "png_RGB.png"), "-depth", "16",
                    "PNG48:" + os.path.join(src, "magick_deep.png")], check=True)
    expected["magick_deep.png"] = rgb.tobytes()
    if magick_identify(os.path.join(src, "magick_interlaced.png"), "%[interlace]") != "PNG":
        failures.append("ImageMagick did not write an interlaced PNG")

    statuses = convert_all("bmp", src, out)
    for name, want in sorted(expected.items()):
        if statuses.get(name) != "Converted":
            failures.append(name + ": status " + str(statuses.get(name)))
            continue
        got = Image.open(os.path.join(out, name[:-4] + ".Bmp"))
        if got.size != (WIDTH, HEIGHT) or got.convert("RGB").tobytes() != want:
            failures.append(name + ": pixels differ after conversion")


def main():
    return run_checks([check_our_files, check_foreign_files], "PNG and TIFF files agree with Pillow and ImageMagick")


if __name__ == "__main__":
    sys.exit(main())
