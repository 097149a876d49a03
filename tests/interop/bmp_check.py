"""24-bit bitmaps written by independent tools convert with identical pixels,
and the bitmaps we write read back identically in those tools."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

CLI = sys.argv[1]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def same_pixels(a_path, b_path):
    a = Image.open(a_path).convert("RGB")
    b = Image.open(b_path).convert("RGB")
    return a.size == b.size and a.tobytes() == b.tobytes()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        out = os.path.join(tmp, "out")
        os.mkdir(src)
        # ImageMagick: a noisy 24-bit picture in the classic BMP3 layout, odd width.
        run("convert", "-size", "97x61", "plasma:fractal", "-seed", "7", "-type", "TrueColor",
            "BMP3:" + os.path.join(src, "magick.bmp"))
        # Pillow: its own writer, widths 1 and 6 for the row padding.
        for width in (1, 6):
            img = Image.frombytes("RGB", (width, 5), bytes((i * 37) % 256 for i in range(width * 15)))
            img.save(os.path.join(src, "pillow%d.bmp" % width))
        subprocess.run([CLI, "-f", "bmp", "-o", out, src], check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(src)):
            ours = os.path.join(out, name[:-4] + ".Bmp")
            if not same_pixels(os.path.join(src, name), ours):
                failures.append(name + ": pixels differ after conversion")
            # ImageMagick's own reading of our file must agree too.
            magick = subprocess.run(["compare", "-metric", "AE", os.path.join(src, name), ours,
                                     "null:"], capture_output=True, text=True)
            if magick.stderr.strip() not in ("0", "0 (0)"):
                failures.append(name + ": ImageMagick sees a difference: " + magick.stderr.strip())
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("bitmaps agree with ImageMagick and Pillow")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
