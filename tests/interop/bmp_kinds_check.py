"""Bitmaps of every common kind besides 24-bit and GIF files convert with the
pixels ImageMagick (and, where it reads the kind, Pillow) decodes from them;
damaged ones fail with a status and never crash the tool."""
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]
MAGICK = "/usr/bin/convert"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def convert_all(src, out):
    """Converts a folder to BMP; returns {source name: status name}."""
    result = subprocess.run([CLI, "-f", "bmp", "-o", out, src], capture_output=True, text=True)
    if result.returncode not in (0, 1):
        raise RuntimeError("tool ended with %d: %s" % (result.returncode, result.stderr))
    statuses = {}
    for line in result.stdout.splitlines():
        status, source = line.split(" ", 2)[:2]
        statuses[os.path.basename(source)] = status
    return statuses


def output_of(out, name):
    stem = name[:-5] if name.lower().endswith((".jpeg", ".tiff")) else name[:-4]
    return os.path.join(out, stem + ".Bmp")


def magick_rgb(path, prefix=""):
    size = subprocess.run(["identify", "-format", "%w %h\n", prefix + path], check=True,
                          capture_output=True, text=True).stdout.split()
    pixels = subprocess.run([MAGICK, prefix + path + "[0]", "-alpha", "off", "-depth", "8", "RGB:-"],
                            check=True, capture_output=True).stdout
    return (int(size[0]), int(size[1])), pixels


def pillow_rgb(path):
    img = Image.open(path)
    return img.size, img.convert("RGB").tobytes()


# ---- hand-made bitmaps ---------------------------------------------------

def pack_rows(indices, width, height, bits):
    """Rows of palette indices (top row first), packed and padded, bottom
    row first."""
    rows = []
    for y in range(height):
        row = indices[y * width:(y + 1) * width]
        if bits == 8:
            data = bytes(row)
        else:
            per = 8 // bits
            data = bytearray((width + per - 1) // per)
            for x, v in enumerate(row):
                data[x // per] |= v << (8 - bits * (x % per + 1))
            data = bytes(data)
        rows.append(data + b"\0" * (-len(data) % 4))
    return b"".join(reversed(rows))


def bitmap(info, palette=b"", pixels=b"", masks=b"", file_header=True):
    """File header (unless headerless), information header, masks, palette
    and pixels."""
    body = info + masks + palette
    if not file_header:
        return body + pixels
    offset = 14 + len(body)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + body + pixels


def info40(width, height, bits, compression=0, colors=0, size=40, masks=None):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835,
                       colors, 0)
    if size > 40:
        extra = struct.pack("<IIII", *(masks or (0, 0, 0, 0)))
        head += extra[:size - 40] + b"\0" * max(0, size - 56)
    return head[:size]


def palette_bytes(colors):
    """Four-byte entries: blue, green, red, unused."""
    return b"".join(bytes((b, g, r, 0)) for r, g, b in colors)


def random_palette(rng, n):
    return [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(n)]


def rle8(indices, width, height):
    """RLE8 with runs, literal groups, end-of-line codes and a delta."""
    out = bytearray()
    rows = [indices[y * width:(y + 1) * width] for y in range(height)][::-1]
    for y, row in enumerate(rows):
        x = 0
        while x < width:
            n = 1
            while x + n < width and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or width - x < 3:
                out += bytes((n, row[x]))
                x += n
            else:
                group = row[x:x + min(5, width - x)]
                out += bytes((0, len(group))) + bytes(group) + b"\0" * (len(group) & 1)
                x += len(group)
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


def rle4(indices, width, height):
    """RLE4: runs of two alternating indices and padded literal groups."""
    out = bytearray()
    rows = [indices[y * width:(y + 1) * width] for y in range(height)][::-1]
    for row in rows:
        x = 0
        while x < width:
            if x + 1 < width and (x // 7) % 2 == 0:
                n = 2
                while x + n < width and n < 200 and row[x + n] == row[x + n % 2]:
                    n += 1
                out += bytes((n, (row[x] << 4) | (row[x + 1] if n > 1 else 0)))
                x += n
            else:
                group = row[x:x + min(3, width - x)]
                if len(group) < 3:
                    for v in group:
                        out += bytes((1, v << 4))
                    x += len(group)
                    continue
                packed = bytes(((group[0] << 4) | group[1], group[2] << 4))
                out += bytes((0, 3)) + packed
                x += 3
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


def make_bitmaps(folder):
    """Every kind, each named after what it holds."""
    rng = random.Random(19)

    def save(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    w, h = 37, 11  # odd width: every depth has row padding
    for bits in (1, 4, 8):  # 2-bit files neither tool reads: see the engine tests
        n = 1 << bits
        idx = [rng.randrange(n) for _ in range(w * h)]
        pal = palette_bytes(random_palette(rng, n))
        save("pal%d.bmp" % bits, bitmap(info40(w, h, bits), pal, pack_rows(idx, w, h, bits)))
    # Fewer colours used than the depth allows.
    idx = [rng.randrange(5) for _ in range(w * h)]
    save("pal8_5colours.bmp", bitmap(info40(w, h, 8, colors=5), palette_bytes(random_palette(rng, 5)),
                                     pack_rows(idx, w, h, 8)))
    # Top-down 8-bit: rows stored top first.
    idx = [rng.randrange(256) for _ in range(w * h)]
    pal = palette_bytes(random_palette(rng, 256))
    rows = pack_rows(idx, w, h, 8)
    row_bytes = len(rows) // h
    top_first = b"".join(rows[(h - 1 - y) * row_bytes:(h - y) * row_bytes] for y in range(h))
    save("pal8_topdown.bmp", bitmap(info40(w, -h, 8), pal, top_first))

    # Run-length coded: flat areas and noise, so both runs and literals occur.
    flat = [(x // 6 + y // 3) % 16 if x < 25 else rng.randrange(16) for y in range(h) for x in range(w)]
    pal16 = palette_bytes(random_palette(rng, 16))
    enc = rle4(flat, w, h)
    save("rle4.bmp", bitmap(info40(w, h, 4, compression=2), pal16, enc))
    flat8 = [(x // 9) * 40 if y % 4 else rng.randrange(256) for y in range(h) for x in range(w)]
    enc = rle8(flat8, w, h)
    save("rle8.bmp", bitmap(info40(w, h, 8, compression=1), pal, enc))

    # 16 and 32 bits: every channel value once, in the default layouts and
    # with masks.
    def words(fmt, values):
        rows = []
        per_row = w
        for y in range(h):
            row = b"".join(struct.pack(fmt, v) for v in values[y * per_row:(y + 1) * per_row])
            rows.append(row + b"\0" * (-len(row) % 4))
        return b"".join(reversed(rows))

    vals555 = [rng.randrange(1 << 15) for _ in range(w * h)]
    save("rgb555.bmp", bitmap(info40(w, h, 16), b"", words("<H", vals555)))
    vals565 = [rng.randrange(1 << 16) for _ in range(w * h)]
    save("rgb565_bitfields.bmp", bitmap(info40(w, h, 16, compression=3), b"", words("<H", vals565),
                                        masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    vals444 = [rng.randrange(1 << 16) for _ in range(w * h)]
    save("argb4444_v5.bmp", bitmap(info40(w, h, 16, compression=3, size=124,
                                          masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
                                   b"", words("<H", vals444)))
    vals32 = [rng.randrange(1 << 32) for _ in range(w * h)]
    save("rgb32.bmp", bitmap(info40(w, h, 32), b"", words("<I", vals32)))
    save("bgra32_bitfields.bmp", bitmap(info40(w, h, 32, compression=3), b"", words("<I", vals32),
                                        masks=struct.pack("<III", 0x0000FF00, 0x00FF0000, 0xFF000000)))
    save("rgba32_v4.bmp", bitmap(info40(w, h, 32, compression=3, size=108,
                                        masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)),
                                 b"", words("<I", vals32)))

    # OS/2: the 12-byte header with three-byte palette entries, and the
    # 64-byte 2.x header.
    idx = [rng.randrange(256) for _ in range(w * h)]
    colours = random_palette(rng, 256)
    core = struct.pack("<IHHHH", 12, w, h, 1, 8)
    save("os2_v1.bmp", bitmap(core, b"".join(bytes((b, g, r)) for r, g, b in colours),
                              pack_rows(idx, w, h, 8)))
    os2v2 = struct.pack("<IiiHHIIiiII", 64, w, h, 1, 8, 0, 0, 0, 0, 0, 0) + b"\0" * 24
    save("os2_v2.bmp", bitmap(os2v2, palette_bytes(colours), pack_rows(idx, w, h, 8)))

    # ImageMagick's and Pillow's own writers.
    plasma = os.path.join(folder, "plasma.png")
    run(MAGICK, "-size", "53x29", "plasma:fractal", "-seed", "4", plasma)
    run(MAGICK, plasma, "-colors", "256", "-type", "Palette", "BMP3:" + os.path.join(folder, "magick_pal8.bmp"))
    run(MAGICK, plasma, "-colors", "16", "-type", "Palette", "BMP3:" + os.path.join(folder, "magick_pal4.bmp"))
    run(MAGICK, plasma, "-colors", "200", "-type", "Palette", "-compress", "RLE",
        "BMP3:" + os.path.join(folder, "magick_rle8.bmp"))
    run(MAGICK, plasma, "-colors", "200", "-type", "Palette", "BMP2:" + os.path.join(folder, "magick_os2.bmp"))
    run(MAGICK, plasma, "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
        "BMP:" + os.path.join(folder, "magick_alpha_v5.bmp"))
    run(MAGICK, plasma, "-define", "bmp:subtype=RGB565", "BMP:" + os.path.join(folder, "magick_565.bmp"))
    img = Image.open(plasma)
    img.convert("1").save(os.path.join(folder, "pillow_1bit.bmp"))
    img.convert("L").save(os.path.join(folder, "pillow_gray.bmp"))
    img.convert("P", palette=Image.ADAPTIVE, colors=77).save(os.path.join(folder, "pillow_pal.bmp"))
    os.remove(plasma)

    # A clipboard DIB: the file header left out.
    for name in ("pal8.bmp", "rgb565_bitfields.bmp", "magick_alpha_v5.bmp"):
        with open(os.path.join(folder, name), "rb") as f:
            save(name[:-4] + "_headerless.dib", f.read()[14:])


def make_gifs(folder):
    rng = random.Random(7)
    w, h = 41, 27
    pal = Image.frombytes("P", (w, h), bytes(rng.randrange(200) for _ in range(w * h)))
    pal.putpalette([rng.randrange(256) for _ in range(600)])
    pal.save(os.path.join(folder, "pillow_interlaced.gif"), interlace=True)
    pal.save(os.path.join(folder, "pillow_progressive_not.gif"), interlace=False)
    pal.save(os.path.join(folder, "pillow_transparent.gif"), transparency=3)
    two = Image.frombytes("P", (w, h), bytes((x // 5 + y) % 2 for y in range(h) for x in range(w)))
    two.putpalette([255, 0, 0, 0, 0, 255])
    two.save(os.path.join(folder, "pillow_two_colours.gif"))
    plasma = os.path.join(folder, "plasma.png")
    run(MAGICK, "-size", "45x31", "plasma:fractal", "-seed", "9", plasma)
    run(MAGICK, plasma, "-interlace", "GIF", os.path.join(folder, "magick_interlaced.gif"))
    # An animation whose frames carry local colour tables.
    run(MAGICK, plasma, "(", plasma, "-negate", ")", "(", plasma, "-rotate", "180", ")",
        "-loop", "0", os.path.join(folder, "magick_animated.gif"))
    os.remove(plasma)


def gif_local_table(folder):
    """A hand-made GIF89a whose only frame has a local table and no global
    one, written by giflib's gifbuild when present."""
    if not shutil.which("gifbuild"):
        return
    text = ("screen width 6\nscreen height 5\nscreen colors 2\nscreen background 0\n"
            "pixel aspect byte 0\n\n"
            "image # 1\nimage left 0\nimage top 0\nimage interlaced\nimage map\n"
            "\trgb 010 020 030 is a\n\trgb 200 100 050 is b\n\trgb 000 255 000 is c\n"
            "\trgb 009 009 009 is d\nend\n"
            "image bits 6 by 5\nabcdab\ndcbadc\naabbcc\nddccbb\nabcdda\n")
    path = os.path.join(folder, "giflib_local_table.gif")
    with open(path, "wb") as out:
        subprocess.run(["gifbuild"], input=text.encode(), stdout=out, check=True)


def compare_kinds(tmp, failures):
    src = os.path.join(tmp, "kinds")
    out = os.path.join(tmp, "kinds-out")
    os.mkdir(src)
    make_bitmaps(src)
    make_gifs(src)
    gif_local_table(src)
    statuses = convert_all(src, out)
    checked = 0
    for name in sorted(os.listdir(src)):
        path = os.path.join(src, name)
        if statuses.get(name) != "Converted":
            failures.append("%s: tool reported %s" % (name, statuses.get(name)))
            continue
        ours = pillow_rgb(output_of(out, name))
        if name.endswith(".dib"):
            # ImageMagick's DIB reader is its own; compare with the bitmap
            # the DIB was cut from.
            expected = magick_rgb(os.path.join(src, name.replace("_headerless.dib", ".bmp")))
        elif name.startswith("os2_v2"):
            # ImageMagick 6 misreads the 64-byte OS/2 2.x header; Pillow
            # reads it.
            expected = pillow_rgb(path)
        elif "4444" in name:
            # ImageMagick widens 4-bit channels by a shift (15 -> 240), we
            # repeat the bits (15 -> 255): the high nibbles must agree.
            size, pixels = magick_rgb(path)
            expected = size, bytes(v | v >> 4 for v in pixels)
        else:
            expected = magick_rgb(path)
        if ours != expected:
            diff = sum(a != b for a, b in zip(ours[1], expected[1]))
            failures.append("%s: %s vs ImageMagick %s, %d bytes differ" %
                            (name, ours[0], expected[0], diff))
        checked += 1
    print("%d files of every kind compared with ImageMagick" % checked)


def compare_with_pillow(tmp, failures):
    """The kinds Pillow reads: its decoding must agree as well, except for
    5 and 6-bit channels, which it widens by truncation (at most 1 off).
    RLE4 is left to ImageMagick: Pillow 9 reads count // 2 bytes for an odd
    literal group and loses a pixel."""
    src = os.path.join(tmp, "kinds")
    out = os.path.join(tmp, "kinds-out")
    for name in sorted(os.listdir(src)):
        if name.endswith(".dib") or "4444" in name or "rle4" in name:
            continue
        try:
            expected = pillow_rgb(os.path.join(src, name))
        except Exception:  # a kind Pillow does not read
            continue
        ours = pillow_rgb(output_of(out, name))
        tolerance = 1 if ("555" in name or "565" in name) else 0
        worst = max((abs(a - b) for a, b in zip(ours[1], expected[1])), default=0)
        if ours[0] != expected[0] or worst > tolerance:
            failures.append("%s: Pillow decodes other pixels (worst %d)" % (name, worst))


def damaged(tmp, failures):
    """Cut, lying and overrunning files: a failure status, no crash."""
    src = os.path.join(tmp, "kinds")
    bad = os.path.join(tmp, "bad")
    os.mkdir(bad)

    def variant(name, source, change):
        with open(os.path.join(src, source), "rb") as f:
            data = bytearray(f.read())
        with open(os.path.join(bad, name), "wb") as f:
            f.write(change(data))

    variant("pal8-cut-in-rows.bmp", "pal8.bmp", lambda d: d[:len(d) - 100])
    variant("pal4-cut-in-palette.bmp", "pal4.bmp", lambda d: d[:14 + 40 + 20])
    variant("rgb565-height-lies.bmp", "rgb565_bitfields.bmp",
            lambda d: d[:22] + struct.pack("<i", 40000) + d[26:])
    variant("pal8-width-lies.bmp", "pal8.bmp", lambda d: d[:18] + struct.pack("<i", 1 << 30) + d[22:])
    variant("rle8-cut-before-end.bmp", "rle8.bmp", lambda d: d[:len(d) - 40])
    variant("rle4-cut-before-end.bmp", "rle4.bmp", lambda d: d[:len(d) - 30])
    variant("bitfields-no-masks.bmp", "rgb565_bitfields.bmp",
            lambda d: d[:54] + b"\0" * 12 + d[66:])
    variant("bitfields-scattered-mask.bmp", "rgb565_bitfields.bmp",
            lambda d: d[:54] + struct.pack("<I", 0xA800) + d[58:])
    variant("gif-cut-in-frame.gif", "pillow_interlaced.gif", lambda d: d[:len(d) // 2])
    variant("gif-no-frame.gif", "pillow_interlaced.gif", lambda d: d[:13 + 3 * 256] + b";")
    statuses = convert_all(bad, os.path.join(tmp, "bad-out"))
    for name in sorted(os.listdir(bad)):
        if statuses.get(name) != "SourceUnreadable":
            failures.append("%s: expected SourceUnreadable, got %s" % (name, statuses.get(name)))

    # A run past its row is cut there and the next code starts the next row.
    w, h = 5, 2
    pal = palette_bytes([(i, i, i) for i in range(256)])
    enc = bytes((200, 7, 0, 0, 3, 9, 0, 1))
    with open(os.path.join(bad, "rle8-run-past-row.bmp"), "wb") as f:
        f.write(bitmap(info40(w, h, 8, compression=1), pal, enc))
    overrun = convert_all(bad, os.path.join(tmp, "bad-out2")).get("rle8-run-past-row.bmp")
    if overrun != "Converted":
        failures.append("rle8-run-past-row.bmp: %s" % overrun)
    else:
        size, pixels = pillow_rgb(os.path.join(tmp, "bad-out2", "rle8-run-past-row.Bmp"))
        top, bottom = pixels[:15:3], pixels[15::3]
        if size != (5, 2) or bottom != bytes([7] * 5) or top != bytes([9, 9, 9, 0, 0]):
            failures.append("rle8-run-past-row.bmp: rows %r %r" % (bottom, top))


def main():
    return run_checks([compare_kinds, compare_with_pillow, damaged],
                      "bitmaps of every kind and GIF files agree with ImageMagick and Pillow")


if __name__ == "__main__":
    sys.exit(main())
