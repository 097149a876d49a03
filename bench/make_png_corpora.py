"""Makes the three kinds of picture the PNG writer's settings are chosen on.

    python3 bench/make_png_corpora.py OUT_DIR [COUNT]

OUT_DIR/photo: photo-like 3000 x 2000 JPEGs (bench/make_photo_corpus.py);
OUT_DIR/gray: the same pictures as 8-bit gray JPEGs; OUT_DIR/screen:
screenshot-like 2560 x 1440 PNGs (flat window chrome, lines of text, icons,
a gradient and a photo in a window). The same arguments give the same
files; folders already made are left alone.
"""
import os
import random
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION = 1


def screenshot(index, photo_path):
    rng = random.Random(index * 104729 + 5)
    width, height = 2560, 1440
    img = Image.new("RGB", (width, height), (rng.randrange(40, 90),) * 3)
    draw = ImageDraw.Draw(img)
    font = ImageFont.load_default()
    # A desktop gradient behind the windows.
    top, bottom = [rng.randrange(256) for _ in range(3)], [rng.randrange(256) for _ in range(3)]
    for y in range(height):
        t = y / height
        draw.line((0, y, width, y), fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    photo = Image.open(photo_path).convert("RGB")
    for w in range(5):
        x0, y0 = rng.randrange(0, width - 900), rng.randrange(0, height - 600)
        x1, y1 = x0 + rng.randrange(600, 900), y0 + rng.randrange(400, 600)
        body = tuple(rng.randrange(200, 256) for _ in range(3))
        draw.rectangle((x0 + 6, y0 + 6, x1 + 6, y1 + 6), fill=(30, 30, 30))  # shadow
        draw.rectangle((x0, y0, x1, y1), fill=body, outline=(120, 120, 120))
        draw.rectangle((x0, y0, x1, y0 + 28), fill=(50, 90, 160))
        draw.text((x0 + 10, y0 + 8), "Window %d - document %d.txt" % (w, rng.randrange(100)),
                  fill=(255, 255, 255), font=font)
        if w == 2:  # a picture viewer
            img.paste(photo.resize((x1 - x0 - 20, y1 - y0 - 48)), (x0 + 10, y0 + 38))
            continue
        for i in range(8):  # toolbar icons
            c = tuple(rng.randrange(256) for _ in range(3))
            draw.rounded_rectangle((x0 + 10 + i * 30, y0 + 36, x0 + 34 + i * 30, y0 + 60), 4, fill=c)
        y = y0 + 70
        while y < y1 - 14:
            words = " ".join("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 9)))
                             for _ in range(rng.randrange(3, 14)))
            draw.text((x0 + 12, y), words, fill=(20, 20, 20), font=font)
            y += 14
    return img


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    photos = os.path.join(out, "photo")
    subprocess.run([sys.executable, os.path.join(HERE, "make_photo_corpus.py"), photos, str(count),
                    "3000", "2000"], check=True)
    stamp = "version %d count %d\n" % (VERSION, count)
    for kind in ("gray", "screen"):
        folder = os.path.join(out, kind)
        stamp_path = os.path.join(folder, "corpus.txt")
        if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
            continue
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            source = os.path.join(photos, "photo-%02d.jpg" % i)
            if kind == "gray":
                Image.open(source).convert("L").save(os.path.join(folder, "gray-%02d.jpg" % i), quality=90)
            else:
                screenshot(i, source).save(os.path.join(folder, "screen-%02d.png" % i), compress_level=1)
        with open(stamp_path, "w") as f:
            f.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
