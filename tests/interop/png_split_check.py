"""PNG files written in many independently compressed bands, one thread or
several, decode to the source's pixels in Pillow, ImageMagick and libpng
(netpbm's pngtopnm), and their IDAT data is one zlib stream that ends
exactly where the data does."""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

CLI = sys.argv[1]


def chunks(path):
    data = open(path, "rb").read()
    at, out = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((kind.decode(), data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def picture(width, height, seed):
    """Flat areas, gradients and noise: bands of every kind of block."""
    rng = random.Random(seed)
    img = Image.linear_gradient("L").resize((width, height)).convert("RGB")
    noise = Image.frombytes("RGB", (width, height // 3), rng.randbytes(width * (height // 3) * 3))
    img.paste(noise, (0, height // 3))
    img.paste((200, 30, 90), (width // 4, 0, width // 2, height))
    return img


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.mkdir(src)
        # 5 to 12 MB of filtered rows: several bands; odd sizes for the passes.
        for name, (w, h) in {"wide": (2999, 701), "tall": (613, 2003)}.items():
            picture(w, h, len(name)).save(os.path.join(src, name + ".bmp"))
        outputs = {}
        for jobs in ("1", "4"):
            out = os.path.join(tmp, "out" + jobs)
            subprocess.run([CLI, "-f", "png", "-j", jobs, "-o", out, src], check=True,
                           stdout=subprocess.DEVNULL)
            outputs[jobs] = out
        for name in sorted(os.listdir(src)):
            source = os.path.join(src, name)
            ours = os.path.join(outputs["1"], name[:-4] + ".Png")
            expected = Image.open(source).convert("RGB")
            if open(ours, "rb").read() != open(os.path.join(outputs["4"], name[:-4] + ".Png"), "rb").read():
                failures.append(name + ": the file differs with helpers")
            listed = chunks(ours)
            idats = [data for kind, data in listed if kind == "IDAT"]
            if len(idats) < 3:
                failures.append(name + ": only %d IDAT chunks, expected several bands" % len(idats))
            stream = zlib.decompressobj()
            raw = stream.decompress(b"".join(idats))
            if not stream.eof or stream.unused_data:
                failures.append(name + ": the IDAT data is not exactly one zlib stream")
            w, h = expected.size
            if len(raw) != sum(((w - x0 + dx - 1) // dx) * 3 * ((h - y0 + dy - 1) // dy) +
                               ((h - y0 + dy - 1) // dy)
                               for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8),
                                                      (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                                                      (0, 1, 1, 2)) if w > x0 and h > y0):
                failures.append(name + ": %d filtered bytes do not fill the seven passes" % len(raw))
            pillow = Image.open(ours)
            if pillow.info.get("interlace") != 1 or pillow.convert("RGB").tobytes() != expected.tobytes():
                failures.append(name + ": Pillow decodes other pixels")
            magick = subprocess.run(["compare", "-metric", "AE", source, ours, "null:"],
                                    capture_output=True, text=True)
            if magick.stderr.strip() not in ("0", "0 (0)"):
                failures.append(name + ": ImageMagick sees a difference: " + magick.stderr.strip())
            pnm = subprocess.run(["pngtopnm", ours], capture_output=True, check=True).stdout
            header = b"P6\n%d %d\n255\n" % (w, h)
            if pnm != header + expected.tobytes():
                failures.append(name + ": libpng (pngtopnm) decodes other pixels")
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("banded PNG files decode alike in Pillow, ImageMagick and libpng")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
