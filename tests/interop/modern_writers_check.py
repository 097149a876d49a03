"""WebP, AVIF and JPEG XL outputs read by the libraries' own tools (dwebp,
avifdec, djxl) and exiftool: every output decodes to the source's size; a
photo-like picture at the default quality keeps 34 dB PSNR or more;
--lossless gives the exact pixels, alpha included, also of tiny flat pictures
at the highest efforts; the profile, EXIF and XMP
of a JPEG source travel along; and a batch's outputs are the bytes of a
single conversion's (the encoders' own threads do not change them)."""
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageFilter

CLI = sys.argv[1]
PROFILE = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"

# -f name, extension, the decoder's command (source, decoded PNG).
FORMATS = [
    ("webp", ".Webp", lambda s, d: ["dwebp", "-quiet", s, "-o", d]),
    ("avif", ".Avif", lambda s, d: ["avifdec", s, d]),
    ("jxl", ".Jxl", lambda s, d: ["djxl", s, d]),
]


def photo(width, height, seed):
    """Smooth light, soft shapes and fine grain, as a camera gives them."""
    rng = random.Random(seed)
    small = Image.frombytes("RGB", (width // 16, height // 16),
                            rng.randbytes((width // 16) * (height // 16) * 3))
    img = small.resize((width, height), Image.Resampling.BICUBIC)
    grain = Image.frombytes("RGB", (width, height), rng.randbytes(width * height * 3))
    img = Image.blend(img, grain.filter(ImageFilter.GaussianBlur(1)), 0.08)
    return img.filter(ImageFilter.GaussianBlur(0.7))


def with_alpha(img):
    """A diagonal ramp of alpha, fully transparent in one corner, whose
    hidden colours must survive a lossless output too."""
    alpha = Image.linear_gradient("L").rotate(45).resize(img.size)
    rgba = img.convert("RGBA")
    rgba.putalpha(alpha)
    return rgba


def psnr(a, b):
    pa, pb = a.convert("RGB").tobytes(), b.convert("RGB").tobytes()
    mse = sum((x - y) ** 2 for x, y in zip(pa, pb)) / len(pa)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def decode(fmt, path, tmp):
    decoded = os.path.join(tmp, os.path.basename(path) + ".png")
    command = dict((f, d) for f, _, d in FORMATS)[fmt](path, decoded)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return Image.open(decoded)


def convert(args, out):
    subprocess.run([CLI, *args, "-o", out], check=True, stdout=subprocess.DEVNULL)


def exif_tags(path):
    text = subprocess.run(["exiftool", "-s", "-Make", "-DateTimeOriginal", "-GPSLatitude",
                           "-Title", "-ProfileDescription", path],
                          check=True, capture_output=True, text=True).stdout
    return {line.split(":", 1)[0].strip(): line.split(":", 1)[1].strip()
            for line in text.splitlines() if ":" in line}


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.mkdir(src)
        picture = photo(480, 320, 7)
        picture.save(os.path.join(src, "photo.png"))
        # An alpha source through a lossless WebP (exact): our PNG reader
        # keeps no alpha without a background.
        rgba = with_alpha(photo(97, 61, 3))
        rgba.save(os.path.join(tmp, "alpha.png"))
        subprocess.run(["cwebp", "-quiet", "-lossless", "-exact", os.path.join(tmp, "alpha.png"),
                        "-o", os.path.join(src, "alpha.webp")], check=True)
        tagged = os.path.join(src, "tagged.jpg")
        picture.resize((120, 80)).save(tagged, quality=92)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Acme",
                        "-DateTimeOriginal=2024:05:06 07:08:09", "-GPSLatitude=48.5",
                        "-GPSLatitudeRef=N", "-XMP-dc:Title=Harbour",
                        f"-ICC_Profile<={PROFILE}", tagged], check=True)

        # Pictures of a few pixels and one colour, which the encoders' most
        # thorough searches have ended the process on.
        tiny = os.path.join(tmp, "tiny")
        os.mkdir(tiny)
        flats = {"white-1x1": ((1, 1), (255, 255, 255)), "gray-8x8": ((8, 8), (128, 128, 128)),
                 "white-13x7": ((13, 7), (255, 255, 255)), "yellow-4x24": ((4, 24), (255, 255, 0))}
        for name, (size, colour) in flats.items():
            Image.new("RGB", size, colour).save(os.path.join(tiny, name + ".png"))

        for fmt, ext, _ in FORMATS:
            for effort in range(6, 10):
                out = os.path.join(tmp, f"{fmt}-tiny-{effort}")
                run = subprocess.run([CLI, "-f", fmt, "--lossless", "--effort", str(effort), tiny,
                                      "-o", out], stdout=subprocess.DEVNULL)
                if run.returncode != 0:
                    failures.append(f"{fmt} --lossless --effort {effort} of tiny flat pictures: "
                                    f"exit status {run.returncode}")
                    continue
                for name in flats:
                    source = Image.open(os.path.join(tiny, name + ".png"))
                    got = decode(fmt, os.path.join(out, name + ext), tmp).convert("RGB")
                    if got.tobytes() != source.tobytes() or got.size != source.size:
                        failures.append(f"{fmt} --lossless --effort {effort}: {name} differs")

            lossy, exact = os.path.join(tmp, fmt), os.path.join(tmp, fmt + "-lossless")
            convert(["-f", fmt, src], lossy)
            convert(["-f", fmt, "--lossless", os.path.join(src, "alpha.webp")], exact)

            got = decode(fmt, os.path.join(lossy, "photo" + ext), tmp)
            if got.size != picture.size:
                failures.append(f"{fmt}: decoded {got.size}, source {picture.size}")
            elif psnr(got, picture) < 34:
                failures.append(f"{fmt}: default quality at {psnr(got, picture):.1f} dB")

            lossless = decode(fmt, os.path.join(exact, "alpha" + ext), tmp).convert("RGBA")
            if lossless.tobytes() != rgba.tobytes():
                failures.append(f"{fmt} --lossless: pixels or alpha differ from the source")
            lossy_alpha = decode(fmt, os.path.join(lossy, "alpha" + ext), tmp)
            if lossy_alpha.mode != "RGBA" or lossy_alpha.getchannel("A").getextrema()[0] > 8:
                failures.append(f"{fmt}: the lossy output lost its transparency")

            tags = exif_tags(os.path.join(lossy, "tagged" + ext))
            wanted = {"Make": "Acme", "DateTimeOriginal": "2024:05:06 07:08:09",
                      "Title": "Harbour"}
            for tag, value in wanted.items():
                if tags.get(tag) != value:
                    failures.append(f"{fmt}: {tag} is {tags.get(tag)!r}, not {value!r}")
            if "48 deg 30" not in tags.get("GPSLatitude", ""):
                failures.append(f"{fmt}: GPS latitude {tags.get('GPSLatitude')!r}")
            # exiftool reads no profile out of a JPEG XL codestream: jxlinfo does.
            if fmt == "jxl":
                info = subprocess.run(["jxlinfo", os.path.join(lossy, "tagged" + ext)],
                                      capture_output=True, text=True).stdout
                has_profile = "ICC profile" in info
            else:
                has_profile = "Adobe RGB" in tags.get("ProfileDescription", "")
            if not has_profile:
                failures.append(f"{fmt}: the Adobe RGB profile is missing")

            # A batch of one job a core leaves no core idle until its end:
            # most encoders run on their own thread, the last ones borrow
            # the cores freed, where the single conversion had every core.
            cores = os.cpu_count() or 1
            batch_src, batch = os.path.join(tmp, fmt + "-srcs"), os.path.join(tmp, fmt + "-batch")
            os.mkdir(batch_src)
            for i in range(2 * cores):
                shutil.copy(os.path.join(src, "photo.png"), os.path.join(batch_src, f"p{i}.png"))
            convert(["-f", fmt, "-j", str(cores), batch_src], batch)
            single = open(os.path.join(lossy, "photo" + ext), "rb").read()
            for i in range(2 * cores):
                if open(os.path.join(batch, f"p{i}{ext}"), "rb").read() != single:
                    failures.append(f"{fmt}: p{i}{ext} of the batch differs from the single output")
                    break

    for failure in failures:
        print(failure)
    print(f"modern_writers_check: {len(FORMATS)} formats, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
