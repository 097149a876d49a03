"""Photo CD packs smaller than 1 MiB that hold the base image convert, and
Pillow reads their planes from the same places. Pillow's PhotoYCC to RGB
conversion uses other constants (its levels differ from ours by up to some
36), so the comparison is of layout: wherever the two decoders were given
the same stored samples they must agree, each of Pillow's colours standing
for exactly one of ours, and a gray ramp must keep its order in both."""
import os
import random
import subprocess
import sys

from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]
WIDTH, HEIGHT = 768, 512
OFFSET = 0x30000
END = OFFSET + WIDTH * HEIGHT * 3 // 2


def pack(luma, chroma):
    """A pack of exactly the base image: luma(x, y) and chroma(x // 2, pair)
    giving (C1, C2)."""
    data = bytearray(END)
    data[0x800:0x807] = b"PCD_IPI"
    for pair in range(HEIGHT // 2):
        base = OFFSET + pair * 3 * WIDTH
        for row in range(2):
            data[base + row * WIDTH:base + (row + 1) * WIDTH] = bytes(
                luma(x, 2 * pair + row) for x in range(WIDTH))
        c = [chroma(x, pair) for x in range(WIDTH // 2)]
        data[base + 2 * WIDTH:base + 2 * WIDTH + WIDTH // 2] = bytes(c1 for c1, _ in c)
        data[base + 2 * WIDTH + WIDTH // 2:base + 3 * WIDTH] = bytes(c2 for _, c2 in c)
    return bytes(data)


def convert(src, out):
    result = subprocess.run([CLI, "-f", "bmp", "-o", out, src], capture_output=True, text=True)
    return {os.path.basename(line.split(" ")[1]): line.split(" ")[0]
            for line in result.stdout.splitlines()}


def pixels(path):
    img = Image.open(path)
    return img.size, img.convert("RGB").tobytes()


def check_layout(tmp, failures):
    src = os.path.join(tmp, "src")
    out = os.path.join(tmp, "out")
    os.mkdir(src)
    rng = random.Random(24)
    lumas = [[rng.randrange(256) for _ in range(WIDTH)] for _ in range(HEIGHT)]
    chromas = [[(rng.randrange(130, 180), rng.randrange(115, 160)) for _ in range(WIDTH // 2)]
               for _ in range(HEIGHT // 2)]
    files = {
        # Random luminance, neutral chroma: every pixel a gray of its own Y.
        "luma.pcd": pack(lambda x, y: lumas[y][x], lambda x, pair: (156, 137)),
        # One luminance, random chroma: every 2 x 2 block a colour of its own.
        "chroma.pcd": pack(lambda x, y: 110, lambda x, pair: chromas[pair][x]),
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    with open(os.path.join(src, "short.pcd"), "wb") as f:
        f.write(files["luma.pcd"][:-1])

    statuses = convert(src, out)
    if statuses.get("short.pcd") != "SourceUnreadable":
        failures.append("short.pcd: %s, expected SourceUnreadable" % statuses.get("short.pcd"))
    for name in files:
        if statuses.get(name) != "Converted":
            failures.append("%s: %s" % (name, statuses.get(name)))
            continue
        size, ours = pixels(os.path.join(out, name[:-4] + ".Bmp"))
        pillow_size, theirs = pixels(os.path.join(src, name))
        if size != (WIDTH, HEIGHT) or pillow_size != size:
            failures.append("%s: sizes %s and Pillow's %s" % (name, size, pillow_size))
            continue
        ours_of = {}
        for i in range(0, len(ours), 3):
            if ours_of.setdefault(theirs[i:i + 3], ours[i:i + 3]) != ours[i:i + 3]:
                failures.append("%s: pixel %d: Pillow's colour stands for two of ours"
                                % (name, i // 3))
                break
        if name == "luma.pcd":
            grays = sorted((t[0], o[0]) for t, o in ours_of.items())
            if any(a[1] > b[1] for a, b in zip(grays, grays[1:])):
                failures.append("luma.pcd: the gray levels are in another order than Pillow's")
            if len(grays) < 180:
                failures.append("luma.pcd: only %d distinct grays" % len(grays))
        elif len(ours_of) < 1000:
            failures.append("chroma.pcd: only %d distinct colours" % len(ours_of))


def main():
    return run_checks([check_layout], "Photo CD packs agree with Pillow on where the planes are")


if __name__ == "__main__":
    sys.exit(main())
