"""PCX files we write open in Pillow and ImageMagick with exactly the source
pixels, and PCX files written by those tools (256-colour and 24-bit) convert
to bitmaps whose pixels equal the tools' own decoding."""
import os
import random
import subprocess
import sys

from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def convert_all(fmt, src, out):
    """Runs the tool over a folder; returns {source name: status name}."""
    result = subprocess.run([CLI, "-f", fmt, "-o", out, src], capture_output=True, text=True)
    statuses = {}
    for line in result.stdout.splitlines():
        status, source = line.split(" ", 2)[:2]
        statuses[os.path.basename(source)] = status
    return statuses


def pillow_rgb(path):
    img = Image.open(path)
    return img.size, img.convert("RGB").tobytes()


def magick_rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    pixels = subprocess.run(["convert", path, "-depth", "8", "RGB:-"], check=True,
                            capture_output=True).stdout
    return (int(size[0]), int(size[1])), pixels


def make_sources(folder):
    """24-bit pictures to write as PCX: odd and even widths, long runs of
    bytes at and above 0xC0, and noise."""
    w, h = 37, 23
    Image.frombytes("RGB", (w, h), bytes((x * 37 + y * 11 + c * 90) % 256
                                         for y in range(h) for x in range(w)
                                         for c in range(3))).save(os.path.join(folder, "gradient.bmp"))
    stripes = Image.new("RGB", (200, 9), (0xFF, 0xC0, 0x00))
    stripes.paste((0x3F, 0xC1, 0xFE), (100, 0, 200, 9))
    stripes.save(os.path.join(folder, "runs.bmp"))
    run("convert", "-size", "97x61", "plasma:fractal", "-seed", "11", "-type", "TrueColor",
        "BMP3:" + os.path.join(folder, "plasma.bmp"))


def make_foreign_pcx(folder):
    """PCX files from the independent writers."""
    rng = random.Random(5)
    w, h = 33, 17  # odd: the writers pad each plane to an even length
    pal = Image.frombytes("P", (w, h), bytes(rng.randrange(256) for _ in range(w * h)))
    pal.putpalette([rng.randrange(256) for _ in range(768)])
    pal.save(os.path.join(folder, "pil_palette.pcx"))
    Image.frombytes("L", (w, h), bytes((x * 7 + y * 13) % 256 for y in range(h)
                                       for x in range(w))).save(os.path.join(folder, "pil_gray.pcx"))
    Image.frombytes("RGB", (w, h), bytes(rng.randrange(256) for _ in range(w * h * 3))) \
        .save(os.path.join(folder, "pil_rgb.pcx"))
    plasma = os.path.join(folder, "plasma.bmp")
    run("convert", "-size", "51x29", "plasma:fractal", "-seed", "3", "-type", "TrueColor",
        "BMP3:" + plasma)
    run("convert", plasma, "PCX:" + os.path.join(folder, "magick_rgb.pcx"))
    run("convert", plasma, "-colors", "200", "-type", "Palette",
        "PCX:" + os.path.join(folder, "magick_palette.pcx"))
    os.remove(plasma)


def check_our_writer(tmp, failures):
    src = os.path.join(tmp, "src")
    out = os.path.join(tmp, "pcx")
    os.mkdir(src)
    make_sources(src)
    statuses = convert_all("pcx", src, out)
    for name in sorted(os.listdir(src)):
        if statuses.get(name) != "Converted":
            failures.append("%s: tool reported %s" % (name, statuses.get(name)))
            continue
        ours = os.path.join(out, name[:-4] + ".Pcx")
        expected = pillow_rgb(os.path.join(src, name))
        if pillow_rgb(ours) != expected:
            failures.append(name + ": Pillow reads other pixels from our PCX")
        if magick_rgb(ours) != expected:
            failures.append(name + ": ImageMagick reads other pixels from our PCX")


def check_our_reader(tmp, failures):
    src = os.path.join(tmp, "foreign")
    out = os.path.join(tmp, "bmp")
    os.mkdir(src)
    make_foreign_pcx(src)
    statuses = convert_all("bmp", src, out)
    for name in sorted(os.listdir(src)):
        if statuses.get(name) != "Converted":
            failures.append("%s: tool reported %s" % (name, statuses.get(name)))
            continue
        ours = pillow_rgb(os.path.join(out, name[:-4] + ".Bmp"))
        path = os.path.join(src, name)
        decoder = magick_rgb if name.startswith("magick") else pillow_rgb
        if ours != decoder(path):
            failures.append(name + ": converted pixels differ from the writer's own decoding")

    # Two-colour files are not read: the tool must say so, not convert.
    mono = os.path.join(tmp, "mono")
    os.mkdir(mono)
    Image.new("1", (16, 4), 1).save(os.path.join(mono, "pil_mono.pcx"))
    status = convert_all("bmp", mono, os.path.join(tmp, "mono-out")).get("pil_mono.pcx")
    if status != "SourceUnreadable":
        failures.append("pil_mono.pcx: expected SourceUnreadable, got %s" % status)


def main():
    return run_checks([check_our_writer, check_our_reader], "PCX files agree with Pillow and ImageMagick")


if __name__ == "__main__":
    sys.exit(main())
