"""Portable maps (raw and plain) and SGI files we write read back with the
expected pixels in Pillow, netpbm and ImageMagick. No installed tool reads
Softimage PIC, so PIC files are checked against their byte layout."""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CLI = sys.argv[1]
WIDTH, HEIGHT = 37, 23  # odd sizes, more numbers than fit on one plain line


def run(*args, stdin=None):
    return subprocess.run(args, check=True, capture_output=True, stdin=stdin).stdout


def gray(r, g, b):
    return (306 * r + 601 * g + 117 * b) >> 10


def make_source(path):
    """A varied RGB picture whose left part is dark and right part light."""
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if x < WIDTH // 3:
                pixels.append(((x * 7 + y) % 120, (y * 5) % 110, (x * y) % 100))
            elif x < 2 * WIDTH // 3:
                pixels.append(((x * 37 + y * 11) % 256, (y * 53 + 7) % 256, ((x ^ y) * 29 + 200) % 256))
            else:
                pixels.append((200 + x % 56, 190 + y % 60, 255 - x % 40))
    img = Image.new("RGB", (WIDTH, HEIGHT))
    img.putdata(pixels)
    img.save(path)
    return pixels


def convert(source, out, fmt, *flags):
    os.makedirs(out)
    subprocess.run([CLI, "-f", fmt, "-o", out, *flags, source], check=True,
                   stdout=subprocess.DEVNULL)
    names = os.listdir(out)
    if len(names) != 1:
        raise RuntimeError("%s: expected one output file, found %s" % (fmt, names))
    return os.path.join(out, names[0])


def parse_raw_pnm(data):
    """Width, height and samples (scaled to 0-255) of the raw P5/P6 that a
    netpbm tool writes."""
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    width, height, maxval = fields
    samples = data[pos + 1:]
    if maxval != 255:
        samples = bytes(v * 255 // maxval for v in samples)
    return width, height, samples


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)

    def samples(self, name, tool, got, want):
        if got != want:
            diff = next(i for i in range(min(len(got), len(want)) + 1)
                        if i >= len(got) or i >= len(want) or got[i] != want[i])
            self.failures.append("%s via %s: %d samples, want %d; first difference at %d"
                                 % (name, tool, len(got), len(want), diff))


def check_pnm(c, path, name, magic, rgb, want):
    """want: the expected samples, RGB triples or gray levels (0/255 for a bitmap)."""
    with open(path, "rb") as f:
        data = f.read()
    c.expect(data.startswith(magic + b"\n#Created by Kestrelvaneworks 1.0\n"),
             name + ": magic and comment")

    # Pillow.
    img = Image.open(path)
    c.expect(img.size == (WIDTH, HEIGHT), name + ": Pillow size %s" % (img.size,))
    c.samples(name, "Pillow", img.convert("RGB" if rgb else "L").tobytes(), want)

    # netpbm: the file's own description, then a decode into a raw map.
    info = run("pamfile", path).decode()
    c.expect("%d by %d" % (WIDTH, HEIGHT) in info, name + ": pamfile says " + info.strip())
    if magic == b"P1":
        decoded = run("pbmtopgm", "1", "1", path)  # 1 (dark) becomes 0, maximum 1
    else:
        decoded = run("ppmtoppm" if rgb else "pgmtopgm", stdin=open(path, "rb"))
    w, h, pixels = parse_raw_pnm(decoded)
    c.expect((w, h) == (WIDTH, HEIGHT), name + ": netpbm size")
    c.samples(name, "netpbm", pixels, want)

    # ImageMagick.
    c.samples(name, "ImageMagick", run("convert", path, "-depth", "8",
                                       ("rgb:-" if rgb else "gray:-")), want)


def check_sgi(c, path, rgb_bytes):
    name = os.path.basename(path)
    img = Image.open(path)
    c.expect(img.format == "SGI" and img.mode == "RGB" and img.size == (WIDTH, HEIGHT),
             name + ": Pillow sees %s %s %s" % (img.format, img.mode, img.size))
    c.samples(name, "Pillow", img.convert("RGB").tobytes(), rgb_bytes)
    w, h, pixels = parse_raw_pnm(run("sgitopnm", path))
    c.expect((w, h) == (WIDTH, HEIGHT), name + ": sgitopnm size")
    c.samples(name, "netpbm", pixels, rgb_bytes)
    c.samples(name, "ImageMagick", run("convert", path, "-depth", "8", "rgb:-"), rgb_bytes)


def check_pic(c, path, rgb_bytes):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    c.expect(len(data) == 108 + 3 * WIDTH * HEIGHT, name + ": size %d" % len(data))
    magic, version = struct.unpack(">If", data[0:8])
    c.expect(magic == 0x5380F634 and version == 0.0, name + ": magic and version")
    c.expect(data[8:88] == b"Create byLomar Pevic".ljust(80, b"\0"), name + ": comment")
    c.expect(data[88:92] == b"PICT", name + ": identifier")
    width, height, ratio, fields, padding = struct.unpack(">HHfHH", data[92:104])
    c.expect((width, height) == (WIDTH, HEIGHT), name + ": size fields")
    c.expect(ratio == float(WIDTH // HEIGHT), name + ": ratio %r" % ratio)
    c.expect(fields == 3 and padding == 0, name + ": fields and padding")
    c.expect(data[104:108] == bytes([0, 8, 0, 0xE0]), name + ": channel packet")
    c.samples(name, "layout", data[108:], rgb_bytes)


def main():
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "picture.bmp")
        pixels = make_source(source)
        rgb = bytes(v for p in pixels for v in p)
        grays = bytes(gray(*p) for p in pixels)
        bits = bytes(0 if g < 128 else 255 for g in grays)
        c.expect(0 < bits.count(0) < len(bits), "the source has dark and light parts")

        cases = [("ppm", (), b"P6", True, rgb), ("ppm", ("--plain",), b"P3", True, rgb),
                 ("pgm", (), b"P5", False, grays), ("pgm", ("--plain",), b"P2", False, grays),
                 ("pbm", (), b"P1", False, bits)]
        for fmt, flags, magic, is_rgb, want in cases:
            out = os.path.join(tmp, fmt + "".join(flags))
            path = convert(source, out, fmt, *flags)
            check_pnm(c, path, magic.decode() + " " + os.path.basename(path), magic, is_rgb, want)
        check_sgi(c, convert(source, os.path.join(tmp, "sgi"), "sgi"), rgb)
        check_pic(c, convert(source, os.path.join(tmp, "pic"), "pic"), rgb)

    for f in c.failures:
        print("FAIL", f)
    if not c.failures:
        print("PBM, PGM, PPM and SGI agree with Pillow, netpbm and ImageMagick; PIC matches its layout")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
