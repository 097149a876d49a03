"""16-bit PNG files written by ImageMagick and Pillow, of every colour type,
convert to bitmaps whose pixels are the stored samples rounded to 8 bits,
(v + 128) // 257: the samples as written, and as ImageMagick decodes the
file at 16 bits. ImageMagick's own 8-bit output truncates (v // 257), so
it is within a level of ours."""
import os
import random
import subprocess
import sys

from PIL import Image

from interop_common import run_checks

CLI = sys.argv[1]
WIDTH, HEIGHT = 29, 17


def convert_all(fmt, src, out):
    """Runs the tool over a folder; returns {source name: status name}."""
    result = subprocess.run([CLI, "-f", fmt, "-o", out, src], capture_output=True, text=True)
    statuses = {}
    for line in result.stdout.splitlines():
        status, source = line.split(" ", 2)[:2]
        statuses[os.path.basename(source)] = status
    return statuses


def magick_rgb(path, depth=8):
    return subprocess.run(["convert", path, "-alpha", "off", "-endian", "MSB", "-depth", str(depth),
                           "RGB:-"],
                          check=True, capture_output=True).stdout


def magick_rounded(path):
    """ImageMagick's 16-bit decoding, rounded as ours is."""
    deep = magick_rgb(path, 16)
    return bytes((int.from_bytes(deep[i:i + 2], "big") + 128) // 257 for i in range(0, len(deep), 2))


def within_a_level(a, b):
    return len(a) == len(b) and all(abs(x - y) <= 1 for x, y in zip(a, b))


def magick_identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path], check=True,
                          capture_output=True, text=True).stdout.strip()


def deep_samples(rng, count):
    """16-bit samples, many of them beside the points where rounding turns."""
    out = []
    for _ in range(count):
        k = rng.randrange(256)
        out.append(min(65535, max(0, k * 257 + rng.choice((-129, -128, 127, 128, 0,
                                                            rng.randrange(-128, 129))))))
    return out


def write_pam(path, channels, samples):
    """A 16-bit netpbm file (PGM, PPM or PAM) holding `samples`, big-endian."""
    data = b"".join(v.to_bytes(2, "big") for v in samples)
    if channels in (1, 3):
        head = "P%d\n%d %d\n65535\n" % (5 if channels == 1 else 6, WIDTH, HEIGHT)
    else:
        tupltype = "GRAYSCALE_ALPHA" if channels == 2 else "RGB_ALPHA"
        head = ("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 65535\nTUPLTYPE %s\nENDHDR\n"
                % (WIDTH, HEIGHT, channels, tupltype))
    with open(path, "wb") as f:
        f.write(head.encode() + data)


def expected_rgb(channels, samples):
    """The bitmap's pixels: colour samples rounded, gray repeated, alpha dropped."""
    out = bytearray()
    for i in range(0, len(samples), channels):
        pixel = [(v + 128) // 257 for v in samples[i:i + channels]]
        out += bytes(pixel[0:1] * 3 if channels <= 2 else pixel[0:3])
    return bytes(out)


def check_deep_files(tmp, failures):
    src = os.path.join(tmp, "src")
    out = os.path.join(tmp, "out")
    os.mkdir(src)
    rng = random.Random(16)
    expected = {}
    # ImageMagick: colour type by its PNG sub-format, interlaced or not.
    kinds = (("gray", 1, "PNG:", ["-define", "png:color-type=0"]),
             ("gray_alpha", 2, "PNG:", ["-define", "png:color-type=4"]),
             ("rgb", 3, "PNG48:", []),
             ("rgba", 4, "PNG64:", []))
    for name, channels, prefix, options in kinds:
        samples = deep_samples(rng, WIDTH * HEIGHT * channels)
        pam = os.path.join(tmp, name + ".pam")
        write_pam(pam, channels, samples)
        for interlace in ("None", "PNG"):
            target = "magick_%s_%s.png" % (name, interlace.lower())
            path = os.path.join(src, target)
            subprocess.run(["convert", pam, "-depth", "16", *options, "-interlace", interlace,
                            prefix + path], check=True)
            want_type = {1: "0", 2: "4", 3: "2", 4: "6"}[channels]
            got = (magick_identify(path, "%[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]"))
            if got != "16 " + want_type:
                failures.append("%s: ImageMagick wrote bit depth and colour type %s" % (target, got))
            expected[target] = expected_rgb(channels, samples)
    # Pillow writes a 16-bit gray PNG from an I;16 image.
    samples = deep_samples(rng, WIDTH * HEIGHT)
    Image.frombytes("I;16", (WIDTH, HEIGHT),
                    b"".join(v.to_bytes(2, "little") for v in samples)).save(
                        os.path.join(src, "pillow_gray.png"))
    expected["pillow_gray.png"] = expected_rgb(1, samples)

    statuses = convert_all("bmp", src, out)
    for name, want in sorted(expected.items()):
        if statuses.get(name) != "Converted":
            failures.append(name + ": status " + str(statuses.get(name)))
            continue
        got = Image.open(os.path.join(out, name[:-4] + ".Bmp"))
        pixels = got.convert("RGB").tobytes()
        if got.size != (WIDTH, HEIGHT) or pixels != want:
            failures.append(name + ": pixels differ from the rounded samples")
        if pixels != magick_rounded(os.path.join(src, name)):
            failures.append(name + ": pixels differ from ImageMagick's 16-bit decoding, rounded")
        if not within_a_level(pixels, magick_rgb(os.path.join(src, name))):
            failures.append(name + ": pixels more than a level from ImageMagick's 8-bit output")


def main():
    return run_checks([check_deep_files], "16-bit PNG files agree with ImageMagick and the samples")


if __name__ == "__main__":
    sys.exit(main())
