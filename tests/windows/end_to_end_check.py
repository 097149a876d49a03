#!/usr/bin/env python3
"""pixmill-convert.exe under Wine against the Linux build, end to end.

Every source of the table, converted into every output format, must give
byte for byte the Linux program's file; names with Chinese characters (GBK
under code page 936), spaces and a double-byte character whose second byte
is the backslash byte must give the right output names; a missing source, a
corrupt one and an unwritable target must give the same status lines and
exit codes; and no pixel store or work file may be left behind.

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

from PIL import Image

FORMATS = ["jpg", "bmp", "pbm", "pcx", "pgm", "pic", "png", "ppm", "sgi", "tif"]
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


def photo_cd_pack():
    """An image pack: the signature at 0x800, the 768 x 512 planes at 0x30000."""
    rng = random.Random(7)
    pack = bytearray(1 << 20)
    pack[0x800:0x807] = b"PCD_IPI"
    planes = bytes(rng.randrange(256) for _ in range(768 * 512 * 3 // 2))
    pack[0x30000:0x30000 + len(planes)] = planes
    return bytes(pack)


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
        # Standard output is a text stream there, in the ANSI code page.
        return done.returncode, done.stdout.decode("gbk").replace("\r\n", "\n")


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

        # -- names: Chinese characters, spaces, a trail byte 0x5C, in a folder
        # named the same way; the Windows side sees all of them in GBK
        named = os.path.join(root, NAMED_FOLDER)
        os.mkdir(named)
        odd_names = [f"{TRAIL_5C}图.bmp", "两 个 空格.jpg", f"末尾{TRAIL_5C}.png"]
        for odd, (_, data) in zip(odd_names, [sources()[3], sources()[1], sources()[6]]):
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

        # -- failures: a missing source, a corrupt one, an unwritable target
        with open(os.path.join(src, "corrupt.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not really a JPEG")
        runs = {}
        for side in ("linux", "windows"):
            out = os.path.join(root, side, "failures")
            os.makedirs(os.path.join(out, "jpeg-colour.Bmp"))  # a folder where the target goes
            args = [os.path.join(src, n) for n in ("missing.bmp", "corrupt.jpg", "jpeg-colour.jpg",
                                                   "bmp-top-down.bmp")]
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
