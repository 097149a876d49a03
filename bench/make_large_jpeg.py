"""Makes one large photo-like JPEG by tiling the photo corpus:

    python3 bench/make_large_jpeg.py CORPUS_DIR OUT.jpg [SIZE]

SIZE x SIZE pixels (default 20000), tiles of 3000 x 2000 photos, mirrored
in turn so that no two neighbours are alike; quality 90, 4:2:0. Left alone
when OUT.jpg is there.
"""
import glob
import os
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    if os.path.exists(out):
        return 0
    photos = [Image.open(p).convert("RGB") for p in sorted(glob.glob(os.path.join(corpus, "photo-*.jpg")))[:4]]
    canvas = Image.new("RGB", (size, size))
    tile_w, tile_h = photos[0].size
    n = 0
    for y in range(0, size, tile_h):
        for x in range(0, size, tile_w):
            tile = photos[n % len(photos)]
            if (n // len(photos)) % 2:
                tile = tile.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
            canvas.paste(tile, (x, y))
            n += 1
    canvas.save(out + ".part.jpg", quality=90, subsampling=2)
    os.replace(out + ".part.jpg", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
