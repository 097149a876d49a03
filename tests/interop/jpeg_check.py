"""JPEG files we write decode in Pillow within ordinary lossy error of the
source, and JPEG files made by Pillow, cjpeg and ImageMagick (CMYK and YCCK
among them) convert with the same pixels as Pillow's own decoding of them,
to a level, and CMYK files to a level of ImageMagick's RGB too."""
import math
import os
import subprocess
import sys

from PIL import Image, ImageChops, ImageFilter

from interop_common import run_checks

CLI = sys.argv[1]


def convert(fmt, out, *inputs, options=()):
    """Runs the CLI; returns {source base name: status name}."""
    result = subprocess.run([CLI, "-f", fmt, "-o", out, *options, *inputs],
                            capture_output=True, text=True)
    statuses = {}
    for line in result.stdout.splitlines():
        status, source, _ = line.split(" ", 2)
        statuses[os.path.basename(source)] = status
    return statuses


def photo(width, height, seed):
    """A deterministic picture with smooth areas, edges and noise."""
    r = Image.linear_gradient("L").resize((width, height)).rotate(seed * 40 % 360)
    g = Image.radial_gradient("L").resize((width, height))
    b = Image.effect_noise((width, height), 25 + seed).filter(ImageFilter.GaussianBlur(1.5))
    img = Image.merge("RGB", (r, g, b))
    # A few sharp edges as in real photos.
    stripes = Image.new("L", (width, height))
    stripes.paste(255, (width // 3, 0, width // 3 + 7, height))
    return Image.composite(Image.new("RGB", (width, height), (250, 30, 40)), img, stripes)


def psnr(a, b):
    diff = ImageChops.difference(a, b)
    squares = sum(count * (i % 256) ** 2 for i, count in enumerate(diff.histogram()))
    mse = squares / (a.size[0] * a.size[1] * len(a.getbands()))
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def max_difference(a, b):
    extrema = ImageChops.difference(a, b).getextrema()
    return max(high for _, high in extrema) if len(a.getbands()) > 1 else extrema[1]


def check_written_files(tmp, failures):
    src = os.path.join(tmp, "written-src")
    os.mkdir(src)
    sources = {}
    for name, size in (("odd", (317, 211)), ("tiny", (1, 1)), ("wide", (640, 9))):
        img = photo(*size, seed=len(name))
        img.save(os.path.join(src, name + ".bmp"))
        sources[name] = img

    cases = (  # (folder, options, mode, least PSNR)
        # Colour is bounded by the chroma subsampling of the sharp edges.
        ("q75", (), "RGB", 27.0),
        ("q95", ("-q", "95"), "RGB", 29.0),
        ("gray", ("--gray",), "L", 38.0),
        ("plain", ("--no-optimize", "-s", "30"), "RGB", 27.0),
    )
    measured = {}
    for folder, options, mode, least in cases:
        out = os.path.join(tmp, folder)
        statuses = convert("jpg", out, src, options=options)
        for name, original in sources.items():
            if statuses.get(name + ".bmp") != "Converted":
                failures.append("%s/%s: %s" % (folder, name, statuses.get(name + ".bmp")))
                continue
            with Image.open(os.path.join(out, name + ".Jpg")) as ours:
                if ours.format != "JPEG" or ours.mode != mode or ours.size != original.size:
                    failures.append("%s/%s: read as %s %s %s" % (folder, name, ours.format,
                                                               ours.mode, ours.size))
                    continue
                if ours.info.get("progressive") or ours.info.get("jfif_version") != (1, 1):
                    failures.append("%s/%s: not a baseline JFIF 1.01 file: %s"
                                    % (folder, name, ours.info))
                expected = original.convert(mode)
                quality = psnr(expected, ours.convert(mode))
                measured[folder, name] = quality
                if name != "tiny" and quality < least:
                    failures.append("%s/%s: PSNR %.1f dB below %.1f" % (folder, name, quality, least))
                if name == "tiny" and max_difference(expected, ours.convert(mode)) > 12:
                    failures.append("%s/%s: one pixel too far off" % (folder, name))
    for name in ("odd", "wide"):
        if ("q95", name) in measured and not measured["q95", name] > measured["q75", name]:
            failures.append("%s: quality 95 is no closer to the source than 75" % name)
    # Optimized tables are smaller and change nothing but the coding.
    out = os.path.join(tmp, "q75-plain")
    convert("jpg", out, os.path.join(src, "odd.bmp"), options=("--no-optimize",))
    optimized, plain = os.path.join(tmp, "q75", "odd.Jpg"), os.path.join(out, "odd.Jpg")
    with Image.open(optimized) as a, Image.open(plain) as b:
        if a.tobytes() != b.tobytes():
            failures.append("optimized and plain coding decode differently")
    if not os.path.getsize(optimized) < os.path.getsize(plain):
        failures.append("optimized file is not smaller than the plain one")


def check_foreign_files(tmp, failures):
    src = os.path.join(tmp, "foreign-src")
    os.mkdir(src)
    base = photo(403, 257, seed=3)
    base.save(os.path.join(src, "pillow-420.jpg"), quality=85)
    base.save(os.path.join(src, "pillow-444.jpg"), quality=92, subsampling=0)
    base.save(os.path.join(src, "pillow-progressive.jpg"), quality=80, progressive=True)
    base.convert("L").save(os.path.join(src, "pillow-gray.jpg"), quality=70)
    ppm = os.path.join(tmp, "base.ppm")
    base.save(ppm)
    subprocess.run(["cjpeg", "-quality", "60", "-restart", "3", "-outfile",
                    os.path.join(src, "cjpeg-restart.jpg"), ppm], check=True)
    subprocess.run(["cjpeg", "-quality", "90", "-arithmetic", "-outfile",
                    os.path.join(src, "cjpeg-arithmetic.jpg"), ppm], check=True)
    # Four-component files, both with an Adobe marker and inverted inks:
    # Pillow's stored as CMYK (transform 0), ImageMagick's as YCCK (2).
    base.convert("CMYK").save(os.path.join(src, "pillow-cmyk.jpg"))
    subprocess.run(["convert", ppm, "-colorspace", "CMYK", "-quality", "90",
                    os.path.join(src, "magick-ycck.jpg")], check=True)
    for name, transform in (("pillow-cmyk.jpg", 0), ("magick-ycck.jpg", 2)):
        if adobe_transform(os.path.join(src, name)) != transform:
            failures.append("%s: Adobe transform %s, expected %d"
                            % (name, adobe_transform(os.path.join(src, name)), transform))

    out = os.path.join(tmp, "foreign-out")
    statuses = convert("bmp", out, src)
    for name in sorted(os.listdir(src)):
        status = statuses.get(name)
        if status != "Converted":
            failures.append("%s: %s" % (name, status))
            continue
        with Image.open(os.path.join(src, name)) as theirs, \
                Image.open(os.path.join(out, name[:-4] + ".Bmp")) as ours:
            reference = theirs.convert("RGB")
            if ours.size != reference.size:
                failures.append("%s: size %s, expected %s" % (name, ours.size, reference.size))
                continue
            worst = max_difference(reference, ours.convert("RGB"))
            if worst > 1:
                failures.append("%s: differs from Pillow's decode by up to %d" % (name, worst))
            elif worst:
                print("note: %s differs from Pillow's decode by %d" % (name, worst))
            if theirs.mode == "CMYK":
                magick = Image.frombytes("RGB", ours.size, magick_srgb(os.path.join(src, name)))
                worst = max_difference(magick, ours.convert("RGB"))
                if worst > 1:
                    failures.append("%s: differs from ImageMagick's RGB by up to %d" % (name, worst))


def adobe_transform(path):
    """The transform byte of the file's Adobe (APP14) segment, or None."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"\xff\xee")
    return data[at + 15] if at >= 0 and data[at + 4:at + 9] == b"Adobe" else None


def magick_srgb(path):
    return subprocess.run(["convert", path, "-colorspace", "sRGB", "-depth", "8", "RGB:-"],
                          check=True, capture_output=True).stdout


def main():
    return run_checks([check_written_files, check_foreign_files], "JPEG files agree with Pillow and cjpeg")


if __name__ == "__main__":
    sys.exit(main())
