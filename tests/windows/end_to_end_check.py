#!/usr/bin/env python3
"""pixmill-convert.exe under Wine against the Linux build, end to end.

Every source of the table, converted into every output format, must give
byte for byte the Linux program's file; names with Chinese characters, names
outside GBK, a path past 300 characters, spaces and a character whose GBK second byte
is the backslash byte must give the right output names; a missing source, a
corrupt one, a PDF named .jpg and an unwritable target must give the same
status lines and exit codes; a.bmp beside a.png converted to PNG into their
own folder (a.Png is a.png there) must read a.png before a.bmp's output
replaces it; and no pixel store or work file may be left behind.

    end_to_end_check.py WINE_RUN WINE_DIR PIXMILL_CONVERT_EXE LINUX_PIXMILL_CONVERT
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

FORMATS = ["jpg", "bmp", "pbm", "pcx", "pgm", "pic", "png", "ppm", "sgi", "tif", "webp", "avif", "jxl"]
EXTENSIONS = {f: "." + f.capitalize() for f in FORMATS}
# 乗 is 0x81 0x5C in GBK: its second byte is a backslash.
TRAIL_5C = "乗"
NAMED_FOLDER = "风景 照片"


def picture(width, height, mode="RGB"):
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 37 + y * 11) % 256, (y * 53 + 7) % 256, ((x ^ y) * 29 + 200) % 256)
                   for y in range(height) for x in range(width)])
    return image if mode == "RGB" else image.convert(mode)


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def bmp_top_down(width, height):
    """A 24-bit bitmap stored top row first (negative height)."""
    row = (width * 3 + 3) & ~3
    pixels = picture(width, height).tobytes()
    data = b"".join(
        b"".join(pixels[3 * (y * width + x):3 * (y * width + x) + 3][::-1] for x in range(width))
        .ljust(row, b"\0") for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(data), 0, 0, 54) + info + data


def bitmap(info, rest):
    """A file header before an information header and what follows it."""
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rest), 0, 0, 14 + len(info)) + info + rest


def bmp_rle(width, height, four_bit):
    """A run-length coded bitmap: runs, a literal group, end-of-line codes."""
    bits, compression, colours = (4, 2, 16) if four_bit else (8, 1, 256)
    palette = b"".join(bytes(((i * 47) % 256, (i * 91) % 256, (i * 13) % 256, 0)) for i in range(colours))
    data = bytearray()
    for y in range(height):
        value = (y * 5) % colours
        data += bytes((width - 3, (value << 4 | (value + 1) % 16) if four_bit else value))
        literal = [(y + k) % colours for k in range(3)]
        if four_bit:
            data += bytes((0, 3, literal[0] << 4 | literal[1], literal[2] << 4))
        else:
            data += bytes((0, 3)) + bytes(literal) + b"\0"
        data += b"\0\0"
    data += b"\0\1"
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 0, 0, 0, 0)
    return bitmap(info, palette + bytes(data))


def bmp_bitfields(width, height, bits, masks, header=40):
    """16 or 32-bit pixels with bit-field masks, in a 40-byte header (masks
    after it) or a V5 header (masks inside it)."""
    rng = random.Random(bits + header)
    fmt = "<H" if bits == 16 else "<I"
    row = b"".join(struct.pack(fmt, rng.randrange(1 << bits)) for _ in range(width))
    pixels = b"".join(row.ljust((len(row) + 3) & ~3, b"\0") for _ in range(height))
    mask_bytes = struct.pack("<IIII", *masks)
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, 3, len(pixels), 0, 0, 0, 0)
    if header == 40:
        return bitmap(info, mask_bytes[:12] + pixels)
    return bitmap(info + mask_bytes + b"\0" * (header - 56), pixels)


def gif_animation():
    frames = [picture(14, 9), picture(14, 9).rotate(180), picture(14, 9).transpose(Image.FLIP_LEFT_RIGHT)]
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], loop=0)
    return out.getvalue()


def photo_cd_pack():
    """An image pack: the signature at 0x800, the 768 x 512 planes at 0x30000."""
    rng = random.Random(7)
    pack = bytearray(1 << 20)
    pack[0x800:0x807] = b"PCD_IPI"
    planes = bytes(rng.randrange(256) for _ in range(768 * 512 * 3 // 2))
    pack[0x30000:0x30000 + len(planes)] = planes
    return bytes(pack)


def png16(width, height, colour_type):
    """A 16-bit PNG (gray, gray + alpha, RGB or RGBA) made by hand."""
    channels = {0: 1, 4: 2, 2: 3, 6: 4}[colour_type]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + b"".join(struct.pack(">H", (x * 4099 + y * 7919 + c * 12345) % 65536)
                                      for x in range(width) for c in range(channels))
                    for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def pcx_raw(data):
    """A run-length PCX of 8 bits per plane stored again with raw scanlines."""
    planes, bytes_per_line = data[65], data[66] | data[67] << 8
    height = (data[10] | data[11] << 8) - (data[6] | data[7] << 8) + 1
    line_bytes, pos, raw = planes * bytes_per_line, 128, bytearray()
    for _ in range(height):
        line = bytearray()
        while len(line) < line_bytes:
            b, pos = data[pos], pos + 1
            if b >= 0xC0:
                line += bytes([data[pos]]) * min(b & 0x3F, line_bytes - len(line))
                pos += 1
            else:
                line.append(b)
        raw += line
    return data[:2] + b"\0" + data[3:128] + bytes(raw) + (data[-769:] if planes == 1 else b"")


def pcx_planes(width, height):
    """Sixteen colours in four planes of one bit, colours in the header."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    header[8:12] = struct.pack("<HH", width - 1, height - 1)
    header[16:64] = bytes((i * 47 + 13) % 256 for i in range(48))
    header[65], bytes_per_line = 4, (width + 15) // 16 * 2
    header[66:68] = struct.pack("<H", bytes_per_line)
    data = bytearray()
    for y in range(height):
        for plane in range(4):
            bits = [((x + y) % 16 >> plane) & 1 for x in range(bytes_per_line * 8)]
            for i in range(0, len(bits), 8):
                byte = int("".join(map(str, bits[i:i + 8])), 2)
                data += bytes([0xC1, byte]) if byte >= 0xC0 else bytes([byte])
    return bytes(header) + bytes(data)


def sources():
    """(name, bytes) of the table's sources."""
    return [
        ("jpeg-gray.jpg", encoded(picture(33, 21, "L"), "JPEG", quality=90)),
        ("jpeg-colour.jpg", encoded(picture(40, 30), "JPEG", quality=85)),
        ("jpeg-progressive.jpg", encoded(picture(37, 23), "JPEG", progressive=True)),
        ("bmp-bottom-up.bmp", encoded(picture(13, 7), "BMP")),
        ("bmp-top-down.bmp", bmp_top_down(11, 5)),
        ("png-palette.png", encoded(picture(19, 9).convert("P", palette=Image.ADAPTIVE, colors=16), "PNG")),
        ("png-rgba.png", encoded(picture(17, 12).convert("RGBA"), "PNG")),
        ("tiff-bilevel.tif", encoded(picture(29, 13, "1"), "TIFF", compression="group4")),
        ("tiff-palette.tif", encoded(picture(15, 10).convert("P", palette=Image.ADAPTIVE, colors=8),
                                     "TIFF", compression="packbits")),
        ("tiff-lzw.tif", encoded(picture(23, 14), "TIFF", compression="tiff_lzw")),
        ("pcx-8bit.pcx", encoded(picture(9, 5).convert("P", palette=Image.ADAPTIVE, colors=32), "PCX")),
        ("pcx-24bit.pcx", encoded(picture(13, 7), "PCX")),
        ("photo-cd.pcd", photo_cd_pack()),
        # Only the planes of the base image: a pack smaller than 1 MiB.
        ("photo-cd-small.pcd", photo_cd_pack()[:0x30000 + 768 * 512 * 3 // 2]),
        ("png-gray16.png", png16(11, 7, 0)),
        ("png-gray-alpha16.png", png16(9, 6, 4)),
        ("png-rgb16.png", png16(12, 5, 2)),
        ("png-rgba16.png", png16(7, 9, 6)),
        ("jpeg-cmyk.jpg", encoded(picture(21, 13).convert("CMYK"), "JPEG", quality=90)),
        ("pcx-mono.pcx", encoded(picture(17, 6, "1"), "PCX")),
        ("pcx-4planes.pcx", pcx_planes(19, 5)),
        ("pcx-24bit-raw.pcx", pcx_raw(encoded(picture(13, 7), "PCX"))),
        ("gif-interlaced.gif", encoded(picture(21, 17).convert("P", palette=Image.ADAPTIVE, colors=64),
                                       "GIF", interlace=True)),
        ("gif-animated.gif", gif_animation()),
        ("bmp-1bit.bmp", encoded(picture(19, 6, "1"), "BMP")),
        ("bmp-8bit.bmp", encoded(picture(15, 9).convert("P", palette=Image.ADAPTIVE, colors=100), "BMP")),
        ("bmp-rle8.bmp", bmp_rle(12, 5, False)),
        ("bmp-rle4.bmp", bmp_rle(13, 4, True)),
        ("bmp-565.bmp", bmp_bitfields(9, 4, 16, (0xF800, 0x07E0, 0x001F, 0))),
        ("bmp-32-alpha-v5.bmp", bmp_bitfields(7, 5, 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 124)),
        ("clipboard.dib", encoded(picture(15, 9).convert("P", palette=Image.ADAPTIVE, colors=50), "BMP")[14:]),
        ("jpeg-long-name.jpeg", encoded(picture(10, 8), "JPEG", quality=80)),
    ] + modern_sources()


# The HEIF, AVIF, WebP and JPEG XL fixtures, made by the libraries' own
# encoders: the same pictures must come out of both builds.
MODERN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "modern")
MODERN_FIXTURES = ["rgb.heic", "rgba12.heic", "rotated.heic", "three-images.heic", "rgb10.avif",
                   "graya10.avif", "lossy.webp", "lossy-alpha.webp", "three-frames.webp",
                   "from-jpeg.jxl", "lossless-alpha.jxl", "lossless-gray.jxl", "lossy.jxl"]


def modern_sources():
    table = []
    for name in MODERN_FIXTURES:
        stem, ext = os.path.splitext(name)
        with open(os.path.join(MODERN, name), "rb") as f:
            table.append((f"{ext[1:]}-{stem}{ext}", f.read()))
    return table


class Runner:
    def __init__(self, wine_run, wine_dir, exe, linux):
        self.wine_run, self.wine_dir, self.exe, self.linux = wine_run, wine_dir, exe, linux

    def linux_run(self, args, tmp):
        env = dict(os.environ, TMPDIR=tmp, LC_ALL="C.UTF-8")
        done = subprocess.run([self.linux] + args, capture_output=True, env=env)
        return done.returncode, done.stdout.decode("utf-8")

    def windows_run(self, args):
        done = subprocess.run([self.wine_run, self.wine_dir, self.exe] + args, capture_output=True)
        # Redirected, the status lines are UTF-8 whatever the code page.
        return done.returncode, done.stdout.decode("utf-8").replace("\r\n", "\n")


def read_bytes(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def status_lines(text, root, windows):
    """The lines with the paths made comparable: the scratch root cut off,
    separators as on Linux."""
    prefix = windows_path(root) if windows else root
    lines = []
    for line in text.splitlines():
        line = line.replace(prefix, "ROOT")
        lines.append(line.replace("\\", "/") if windows else line)
    return lines


def leftovers(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        found += [os.path.join(base, f) for f in files
                  if f.startswith("RERURARO") or f.startswith(".pixmill-")]
    return found


def main():
    runner = Runner(*sys.argv[1:5])
    failures = []
    wine_temp = os.path.join(sys.argv[2], "prefix", "drive_c", "users", os.environ.get("USER", "root"), "Temp")
    # Only what these runs leave counts, not what other tests left earlier.
    earlier = set(leftovers(wine_temp))
    with tempfile.TemporaryDirectory(prefix="pixmill-e2e-") as root:
        linux_tmp = os.path.join(root, "linux-tmp")
        os.mkdir(linux_tmp)
        src = os.path.join(root, "src")
        os.mkdir(src)
        names = []
        for name, data in sources():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            names.append(name)

        # -- byte for byte, every source into every format
        table = {}
        for fmt in FORMATS:
            outs = {}
            for side in ("linux", "windows"):
                out = os.path.join(root, side, fmt)
                os.makedirs(out)
                if side == "linux":
                    code, text = runner.linux_run(
                        ["-f", fmt, "-j", "1", "-o", out] + [os.path.join(src, n) for n in names], linux_tmp)
                else:
                    code, text = runner.windows_run(
                        ["-f", fmt, "-j", "1", "-o", windows_path(out)] +
                        [windows_path(os.path.join(src, n)) for n in names])
                outs[side] = (code, status_lines(text, root, side == "windows"))
            if outs["linux"][1] != [l.replace("/windows/", "/linux/") for l in outs["windows"][1]]:
                failures.append(f"{fmt}: status lines differ:\n{outs['linux']}\n{outs['windows']}")
            if outs["linux"][0] != outs["windows"][0]:
                failures.append(f"{fmt}: exit codes {outs['linux'][0]} and {outs['windows'][0]}")
            for name in names:
                target = os.path.splitext(name)[0] + EXTENSIONS[fmt]
                paths = [os.path.join(root, side, fmt, target) for side in ("linux", "windows")]
                present = [os.path.exists(p) for p in paths]
                same = all(present) and open(paths[0], "rb").read() == open(paths[1], "rb").read()
                table[(name, fmt)] = "=" if same else ("differs" if all(present) else "missing")
                if not same:
                    failures.append(f"{name} -> {fmt}: {table[(name, fmt)]}")

        print("source".ljust(22) + " ".join(f.ljust(4) for f in FORMATS))
        for name in names:
            print(name.ljust(22) + " ".join(table[(name, f)].ljust(4) for f in FORMATS))

        # -- PNG in many bands (grain and flat areas: both compression levels),
        # one thread and with helpers on idle cores: every file like Linux's
        banded = os.path.join(root, "banded")
        os.mkdir(banded)
        rng = random.Random(23)
        for i in range(2):
            image = Image.frombytes("RGB", (1403, 1001), rng.randbytes(1403 * 1001 * 3))
            image.paste((40, 90, 200), (0, 0, 1403, 500))
            image.save(os.path.join(banded, f"banded{i}.bmp"))
        banded_sources = sorted(os.listdir(banded))
        made = {}
        for side, jobs in (("linux", "1"), ("windows", "1"), ("windows", "4")):
            out = os.path.join(root, f"banded-{side}-{jobs}")
            os.mkdir(out)
            args = ["-f", "png", "-j", jobs, "-o"]
            if side == "linux":
                runner.linux_run(args + [out] + [os.path.join(banded, n) for n in banded_sources], linux_tmp)
            else:
                runner.windows_run(args + [windows_path(out)] +
                                   [windows_path(os.path.join(banded, n)) for n in banded_sources])
            for name in banded_sources:
                path = os.path.join(out, os.path.splitext(name)[0] + ".Png")
                made[(side, jobs, name)] = open(path, "rb").read() if os.path.exists(path) else None
        for name in banded_sources:
            linux = made[("linux", "1", name)]
            for jobs in ("1", "4"):
                if linux is None or made[("windows", jobs, name)] != linux:
                    failures.append(f"{name} -> png in bands, -j {jobs}: differs from Linux's")

        # -- names: Chinese characters, spaces, a GBK trail byte 0x5C, names
        # outside GBK, in a folder named the same way
        named = os.path.join(root, NAMED_FOLDER)
        os.mkdir(named)
        odd_names = [f"{TRAIL_5C}图.bmp", "两 个 空格.jpg", f"末尾{TRAIL_5C}.png", "한국어사진.jpg", "😀表情.png"]
        for odd, (_, data) in zip(odd_names, [sources()[3], sources()[1], sources()[6], sources()[2], sources()[5]]):
            with open(os.path.join(named, odd), "wb") as f:
                f.write(data)
        for side in ("linux", "windows"):
            out = os.path.join(root, side, "named")
            os.makedirs(out)
            if side == "linux":
                code, text = runner.linux_run(["-f", "png", "-o", out, named], linux_tmp)
            else:
                code, text = runner.windows_run(["-f", "png", "-o", windows_path(out), windows_path(named)])
            expected = sorted(os.path.splitext(n)[0] + ".Png" for n in odd_names)
            if code != 0 or sorted(os.listdir(out)) != expected:
                failures.append(f"{side} names: exit {code}, made {sorted(os.listdir(out))}, "
                                f"expected {expected}\n{text}")
        for odd in odd_names:
            target = os.path.splitext(odd)[0] + ".Png"
            a, b = (open(os.path.join(root, side, "named", target), "rb").read()
                    if os.path.exists(os.path.join(root, side, "named", target)) else None
                    for side in ("linux", "windows"))
            if a is None or a != b:
                failures.append(f"named {odd}: outputs differ")

        # -- a source and an output folder more than 300 characters long
        deep = root
        while len(windows_path(deep)) < 300:
            deep = os.path.join(deep, "长路径-long-path-folder")
        os.makedirs(deep)
        shutil.copy(os.path.join(src, "jpeg-colour.jpg"), os.path.join(deep, "깊은.jpg"))
        long_out = {side: os.path.join(deep, side + "-out") for side in ("linux", "windows")}
        runner.linux_run(["-f", "png", "-o", long_out["linux"], os.path.join(deep, "깊은.jpg")], linux_tmp)
        code, text = runner.windows_run(["-f", "png", "-o", windows_path(long_out["windows"]),
                                         windows_path(os.path.join(deep, "깊은.jpg"))])
        made = [read_bytes(os.path.join(long_out[side], "깊은.Png")) for side in ("linux", "windows")]
        print(f"a {len(windows_path(deep))}-character path: exit {code}, "
              f"{'same as Linux' if made[0] and made[0] == made[1] else 'NOT the same as Linux'}")
        if code != 0 or not made[0] or made[0] != made[1]:
            failures.append(f"long path: exit {code}\n{text}")

        # -- failures: a missing source, a corrupt one, an unwritable target
        with open(os.path.join(src, "corrupt.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not really a JPEG")
        with open(os.path.join(src, "document.jpg"), "wb") as f:
            f.write(b"%PDF-1.4\n1 0 obj\n<< >>\nendobj\n")
        runs = {}
        for side in ("linux", "windows"):
            out = os.path.join(root, side, "failures")
            os.makedirs(os.path.join(out, "jpeg-colour.Bmp"))  # a folder where the target goes
            args = [os.path.join(src, n) for n in ("missing.bmp", "corrupt.jpg", "document.jpg",
                                                   "jpeg-colour.jpg", "bmp-top-down.bmp")]
            if side == "linux":
                runs[side] = runner.linux_run(["-f", "bmp", "-j", "1", "-o", out] + args, linux_tmp)
                runs[side] = (runs[side][0], status_lines(runs[side][1], root, False))
            else:
                code, text = runner.windows_run(["-f", "bmp", "-j", "1", "-o", windows_path(out)] +
                                                [windows_path(a) for a in args])
                runs[side] = (code, [l.replace("/windows/", "/linux/") for l in status_lines(text, root, True)])
        print("failure runs:", runs["linux"][0], runs["windows"][0])
        for line in runs["windows"][1]:
            print("  " + line)
        if runs["linux"] != runs["windows"]:
            failures.append(f"failure runs differ:\n{runs['linux']}\n{runs['windows']}")

        # -- a.bmp and a.png into their own folder with -f png: a.Png is a.png
        # on this file system, so both outputs would land on a source. By
        # default a.png stays byte for byte and the outputs take a_2.Png and
        # a_3.Png; with --replace-sources a.png must be read before a.bmp's
        # output replaces it, and the later argument's output, made from the
        # original a.png, is what stays
        reference = os.path.join(root, "linux", "case")
        os.makedirs(reference)
        runner.linux_run(["-f", "png", "-o", reference, os.path.join(src, "png-rgba.png"),
                          os.path.join(src, "bmp-bottom-up.bmp")], linux_tmp)
        with open(os.path.join(reference, "png-rgba.Png"), "rb") as f:
            wanted = f.read()
        with open(os.path.join(reference, "bmp-bottom-up.Png"), "rb") as f:
            wanted_bmp = f.read()
        with open(os.path.join(src, "png-rgba.png"), "rb") as f:
            original = f.read()

        def read(folder, name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        for jobs in ("1", "4"):
            for replacing in (False, True):
                label = f"a.bmp + a.png -j {jobs}" + (" --replace-sources" if replacing else "")
                folder = os.path.join(root, "windows", "case-j" + jobs + ("-replacing" if replacing else ""))
                os.makedirs(folder)
                shutil.copy(os.path.join(src, "bmp-bottom-up.bmp"), os.path.join(folder, "a.bmp"))
                shutil.copy(os.path.join(src, "png-rgba.png"), os.path.join(folder, "a.png"))
                code, text = runner.windows_run(
                    (["--replace-sources"] if replacing else []) +
                    ["-f", "png", "-j", jobs, "-o", windows_path(folder)] +
                    [windows_path(os.path.join(folder, n)) for n in ("a.bmp", "a.png")])
                made = sorted(os.listdir(folder))
                pngs = [n for n in made if n.lower() == "a.png"]
                got = read(folder, pngs[0]) if len(pngs) == 1 else None
                if replacing:
                    ok = got == wanted and len(made) == 2
                    said = "a.Png made from the original a.png" if ok else "a.Png NOT from the original a.png"
                else:
                    ok = (got == original and read(folder, "a_2.Png") == wanted_bmp and
                          read(folder, "a_3.Png") == wanted and
                          text.count("kept the source that has the output's name") == 2)
                    said = "a.png kept, a_2.Png and a_3.Png written" if ok else "a.png NOT kept as it was"
                print(f"{label}: exit {code}, files {made}, {said}")
                if code != 0 or not ok or text.count("Converted ") != 2:
                    failures.append(f"{label}: exit {code}, files {made}\n{text}")

        # -- an output that exists, and two sources with one destination:
        # each --if-exists rule gives Linux's lines and files, on one worker
        # and on four
        for number, twin_source in enumerate(("bmp-bottom-up.bmp", "bmp-top-down.bmp")):
            os.makedirs(os.path.join(root, "twins", str(number)), exist_ok=True)
            shutil.copy(os.path.join(src, twin_source), os.path.join(root, "twins", str(number), "twin.bmp"))
        taken_args = [os.path.join(src, "jpeg-colour.jpg")] + \
            [os.path.join(root, "twins", str(n), "twin.bmp") for n in (0, 1)]

        def folder_bytes(folder):
            return {n: open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))}

        for rule in ("replace", "skip", "rename"):
            results = {}
            for side, jobs in (("linux", "1"), ("windows", "1"), ("windows", "4")):
                out = os.path.join(root, side, f"taken-{rule}-{jobs}")
                os.makedirs(out)
                with open(os.path.join(out, "jpeg-colour.Bmp"), "wb") as f:
                    f.write(b"old")
                args = ["-f", "bmp", "--if-exists", rule, "-j", jobs, "-o"]
                if side == "linux":
                    code, text = runner.linux_run(args + [out] + taken_args, linux_tmp)
                    lines = [l.replace(f"/taken-{rule}-{jobs}/", "/taken/") for l in status_lines(text, root, False)]
                else:
                    code, text = runner.windows_run(args + [windows_path(out)] + [windows_path(a) for a in taken_args])
                    lines = [l.replace("/windows/", "/linux/").replace(f"/taken-{rule}-{jobs}/", "/taken/")
                             for l in status_lines(text, root, True)]
                results[(side, jobs)] = (code, lines, folder_bytes(out))
            print(f"--if-exists {rule}: exit {results[('linux', '1')][0]}, "
                  f"files {sorted(results[('linux', '1')][2])}")
            for line in results[("linux", "1")][1]:
                print("  " + line)
            for jobs in ("1", "4"):
                if results[("windows", jobs)] != results[("linux", "1")]:
                    failures.append(f"--if-exists {rule} -j {jobs} differs from Linux's:\n"
                                    f"{results[('linux', '1')][:2]}\n{results[('windows', jobs)][:2]}")

        # -- nothing left behind
        left = leftovers(root) + leftovers(linux_tmp) + sorted(set(leftovers(wine_temp)) - earlier)
        if left:
            failures.append(f"left behind: {left}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(FORMATS) * len(names)} conversions compared, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
