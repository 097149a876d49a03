"""Makes a deterministic corpus of photo-like JPEG files.

    python3 bench/make_photo_corpus.py OUT_DIR [COUNT [WIDTH HEIGHT]]

Each picture has smooth light falloff, cloudy low-frequency texture, fine
grain and a few soft-edged shapes, saved at quality 90 with 4:2:0 sampling
as a camera would. The same arguments always give the same files; a folder
that already holds them (see OUT_DIR/corpus.txt) is left alone.
"""
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

BICUBIC = Image.Resampling.BICUBIC

VERSION = 1


def noise(rng, mode, size):
    bands = len(mode)
    return Image.frombytes(mode, size, rng.randbytes(size[0] * size[1] * bands))


def clouds(size, rng, scale):
    """Noise at 1/scale resolution, smoothly enlarged."""
    small = (max(2, size[0] // scale), max(2, size[1] // scale))
    return noise(rng, "L", small).resize(size, BICUBIC)


def photo(index, width, height):
    rng = random.Random(index * 7919 + 17)
    size = (width, height)
    # Light falloff from a spot somewhere in the frame, and a sky gradient.
    spot = Image.radial_gradient("L").resize((2 * width, 2 * height), BICUBIC)
    x, y = rng.randrange(width), rng.randrange(height)
    light = ImageChops.invert(spot.crop((x, y, x + width, y + height)))
    sky = Image.linear_gradient("L").resize(size, BICUBIC)
    if rng.random() < 0.5:
        sky = sky.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    shading = Image.blend(light, sky, 0.4)
    # Cloudy texture at two scales, shared by the channels as in real scenes.
    texture = Image.blend(clouds(size, rng, 90), clouds(size, rng, 9), 0.3)
    lum = Image.blend(shading, texture, 0.45)
    channels = []
    for _ in range(3):
        gain, offset = 0.6 + 0.6 * rng.random(), rng.randrange(-30, 30)
        tint = clouds(size, rng, 200)
        channel = lum.point(lambda v, g=gain, o=offset: max(0, min(255, int(v * g + o))))
        channels.append(Image.blend(channel, tint, 0.15))
    img = Image.merge("RGB", channels)

    # Soft-edged shapes: the objects of the scene.
    shapes = Image.new("RGB", size)
    mask = Image.new("L", size)
    draw, mdraw = ImageDraw.Draw(shapes), ImageDraw.Draw(mask)
    for _ in range(12):
        x0, y0 = rng.randrange(width), rng.randrange(height)
        x1, y1 = x0 + rng.randrange(width // 10, width // 3), y0 + rng.randrange(height // 10, height // 3)
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.5:
            draw.ellipse((x0, y0, x1, y1), fill=colour)
            mdraw.ellipse((x0, y0, x1, y1), fill=170)
        else:
            draw.rectangle((x0, y0, x1, y1), fill=colour)
            mdraw.rectangle((x0, y0, x1, y1), fill=150)
    img = Image.composite(shapes, img, mask.filter(ImageFilter.GaussianBlur(2)))

    # Sensor grain of a few levels either way.
    grain = noise(rng, "RGB", size).point(lambda v: v * 16 // 255)
    return ImageChops.add(img, grain, scale=1.0, offset=-8)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (3000, 2000)
    stamp = "version %d count %d size %dx%d\n" % (VERSION, count, width, height)
    stamp_path = os.path.join(out, "corpus.txt")
    names = ["photo-%02d.jpg" % i for i in range(count)]
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp and \
            all(os.path.exists(os.path.join(out, n)) for n in names):
        return 0
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        os.remove(os.path.join(out, old))
    for i, name in enumerate(names):
        photo(i, width, height).save(os.path.join(out, name), quality=90, subsampling=2)
    with open(stamp_path, "w") as f:
        f.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
