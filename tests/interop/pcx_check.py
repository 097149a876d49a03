"""PCX files we write open in Pillow and ImageMagick with exactly the source
pixels, and PCX files written by those tools and by netpbm (256-colour,
24-bit, and the 2 to 16-colour kinds: one to four planes of 1 bit, one plane
of 1, 2 or 4 bits), run-length coded or stored raw, convert to bitmaps whose
pixels equal an independent decoding."""
import io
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
    # Pillow's black-and-white files leave the header palette zero.
    Image.frombytes("L", (w, h), bytes(rng.choice((0, 255)) for _ in range(w * h))) \
        .convert("1").save(os.path.join(folder, "pil_mono.pcx"))
    # netpbm: as many 1-bit planes as the colours need, or one packed plane.
    colours = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(16)]
    for n in (2, 4, 8, 16):
        ppm = os.path.join(folder, "colours.ppm")
        picture = Image.new("RGB", (w, h))
        picture.putdata([colours[rng.randrange(n)] for _ in range(w * h)])
        picture.save(ppm)
        for kind, options in (("planes", []), ("packed", ["-packed"])):
            with open(os.path.join(folder, "netpbm_%d_%s.pcx" % (n, kind)), "wb") as f:
                subprocess.run(["ppmtopcx", *options, ppm], check=True, stdout=f,
                               stderr=subprocess.DEVNULL)
        os.remove(ppm)
    # Raw (encoding 0) twins of run-length files, as GraphicsMagick writes them.
    for name in ("pil_rgb", "pil_palette", "netpbm_16_planes", "netpbm_4_packed"):
        with open(os.path.join(folder, name + ".pcx"), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, name + "_raw.pcx"), "wb") as f:
            f.write(raw_twin(data))


def header_fields(data):
    bits, planes = data[3], data[65]
    bytes_per_line = data[66] | data[67] << 8
    height = (data[10] | data[11] << 8) - (data[6] | data[7] << 8) + 1
    return bits, planes, bytes_per_line, height


def raw_twin(data):
    """The file with its scanlines decoded and stored as they are."""
    bits, planes, bytes_per_line, height = header_fields(data)
    trailer = data[-769:] if bits * planes == 8 else b""
    line_bytes = planes * bytes_per_line
    raw = bytearray()
    pos = 128
    for _ in range(height):
        line = bytearray()
        while len(line) < line_bytes:
            b = data[pos]
            pos += 1
            if b >= 0xC0:
                line += bytes([data[pos]]) * min(b & 0x3F, line_bytes - len(line))
                pos += 1
            else:
                line.append(b)
        raw += line
    header = bytearray(data[:128])
    header[2] = 0
    return bytes(header) + bytes(raw) + trailer


def independent_decoder(name):
    """Who decodes a file of ours as it is meant: ImageMagick where it and
    another decoder agree on the kind. The header palette of a two-colour
    file is read three ways: Pillow ignores it, netpbm uses it unless it is
    all zero, ImageMagick inverts it; we use it unless its two colours are
    one, so netpbm is the judge of netpbm's two-colour files."""
    if name.startswith("netpbm_2_"):
        return netpbm_rgb
    if name.startswith("pil_mono"):
        return pillow_rgb
    if name.startswith(("magick", "netpbm")) or name.endswith("_raw.pcx"):
        return magick_rgb
    return pillow_rgb


def netpbm_rgb(path):
    ppm = subprocess.run(["pcxtoppm", path], check=True, capture_output=True).stdout
    img = Image.open(io.BytesIO(ppm))
    return img.size, img.convert("RGB").tobytes()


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
        decoder = independent_decoder(name)
        if ours != decoder(path):
            failures.append("%s: converted pixels differ from %s" % (name, decoder.__name__))
    kinds = set()
    for name in os.listdir(src):
        with open(os.path.join(src, name), "rb") as f:
            kinds.add(header_fields(f.read())[:2] + (name.endswith("_raw.pcx"),))
    wanted = {(8, 1, False), (8, 3, False), (1, 1, False), (1, 2, False), (1, 3, False),
              (1, 4, False), (2, 1, False), (4, 1, False), (8, 1, True), (8, 3, True),
              (1, 4, True), (2, 1, True)}
    if not wanted.issubset(kinds):
        failures.append("fixtures lack the kinds (bits, planes, raw) %s" % sorted(wanted - kinds))


def main():
    return run_checks([check_our_writer, check_our_reader],
                      "PCX files agree with Pillow, ImageMagick and netpbm")


if __name__ == "__main__":
    sys.exit(main())
