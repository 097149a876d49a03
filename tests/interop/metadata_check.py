"""Orientation, metadata, colour profiles and transparency, checked with
independent tools: every orientation of a JPEG and a TIFF source stands
upright in PNG and JPG outputs (--no-auto-orient keeps the stored order);
exiftool finds the camera, date, location, author and XMP in JPG, PNG and
TIFF outputs, with Orientation 1 and no thumbnail, and --strip and
--strip-gps remove what they say, the XMP location and place names too;
EXIF and XMP give the size written and Orientation 1 after turning and
resizing; a Flash value no SHORT holds is left out of a TIFF, not made up;
an Adobe RGB and a Display P3 JPEG keep their profile byte for byte in PNG,
JPG and TIFF and give the pixels of Little CMS's tificc in BMP and PPM, and
one Little CMS cannot use or past the size kept goes into no output, with
the same note for all; --background white gives ImageMagick's
-alpha remove, and without it the old bytes."""
import io
import json
import os
import struct
import subprocess
import sys

from PIL import Image, ImageChops

from interop_common import run_checks
import metadata_sources as sources

CLI = sys.argv[1]
MAKE_P3 = sys.argv[2]
ADOBE_RGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
SRGB = "/usr/share/color/icc/sRGB.icc"


def convert(fmt, source, out, *options):
    result = subprocess.run([CLI, "-f", fmt, *options, "-o", out, source],
                            capture_output=True, text=True)
    stem = os.path.splitext(os.path.basename(source))[0]
    return result.returncode, os.path.join(out, stem + "." + fmt.capitalize())


def largest_difference(a, b):
    if a.size != b.size:
        return 999
    return max(high for _, high in ImageChops.difference(a.convert("RGB"), b.convert("RGB")).getextrema())


def tags(path):
    out = subprocess.run(["exiftool", "-j", "-G1", "-n", "-a", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)[0]


def has(found, name):
    return any(key.split(":")[-1] == name for key in found)


def value(found, name):
    for key, v in found.items():
        if key.split(":")[-1] == name:
            return v
    return None


# --- orientation -------------------------------------------------------------

# Flat blocks: a JPEG round trip moves their middles a level or two (their
# edges more, where chroma is subsampled); a wrong turn, a wrong mirror or a
# swapped size changes whole blocks by a hundred or more.
JPEG_TOLERANCE = 12


def block_difference(image, expected):
    """The largest difference between the middles of the 16 x 16 blocks."""
    if image.size != expected.size:
        return 999
    a, b = image.convert("RGB").load(), expected.convert("RGB").load()
    worst = 0
    for y in range(8, image.size[1], 16):
        for x in range(8, image.size[0], 16):
            for dy in (-2, 0, 2):
                for dx in (-2, 0, 2):
                    worst = max(worst, max(abs(p - q) for p, q in zip(a[x + dx, y + dy],
                                                                       b[x + dx, y + dy])))
    return worst


def check_orientations(tmp, failures):
    folder = os.path.join(tmp, "orient")
    os.makedirs(folder)
    upright = sources.upright()
    for orientation in range(1, 9):
        for make in (sources.oriented_jpeg, sources.oriented_tiff):
            source = make(folder, orientation)
            for fmt in ("png", "jpg"):
                out = os.path.join(folder, "out-" + fmt + "-" + os.path.basename(source))
                os.makedirs(out)
                status, path = convert(fmt, source, out)
                if status != 0:
                    failures.append("%s -> %s: exit %d" % (source, fmt, status))
                    continue
                difference = block_difference(Image.open(path), upright)
                if difference > JPEG_TOLERANCE:
                    failures.append("orientation %d, %s -> %s: not upright (difference %d)"
                                    % (orientation, os.path.basename(source), fmt, difference))
                if fmt == "jpg" and value(tags(path), "Orientation") not in (None, 1):
                    failures.append("orientation %d -> jpg: Orientation %s written"
                                    % (orientation, value(tags(path), "Orientation")))


def check_no_auto_orient(tmp, failures):
    folder = os.path.join(tmp, "keep-order")
    os.makedirs(folder)
    for orientation in (3, 6, 7):
        source = sources.oriented_jpeg(folder, orientation)
        for fmt in ("png", "jpg"):
            status, path = convert(fmt, source, folder, "--no-auto-orient")
            if status != 0:
                failures.append("--no-auto-orient %d -> %s: exit %d" % (orientation, fmt, status))
                continue
            difference = block_difference(Image.open(path), sources.stored(orientation))
            if difference > JPEG_TOLERANCE:
                failures.append("--no-auto-orient %d -> %s: not the stored order (difference %d)"
                                % (orientation, fmt, difference))
            if value(tags(path), "Orientation") != orientation:
                failures.append("--no-auto-orient %d -> %s: Orientation %s, not kept"
                                % (orientation, fmt, value(tags(path), "Orientation")))


# --- metadata ----------------------------------------------------------------

KEPT = ["Make", "Model", "Artist", "Copyright", "DateTimeOriginal", "GPSLatitude", "Creator"]


def check_metadata_kept(tmp, failures):
    folder = os.path.join(tmp, "kept")
    os.makedirs(folder)
    for source in (sources.tagged_jpeg(folder), sources.tagged_png(folder),
                   sources.tagged_tiff(folder)):
        for fmt in ("jpg", "png", "tif"):
            out = os.path.join(folder, fmt + "-" + os.path.basename(source))
            os.makedirs(out)
            status, path = convert(fmt, source, out)
            found = tags(path) if status == 0 else {}
            name = "%s -> %s" % (os.path.basename(source), fmt)
            for tag in KEPT:
                if not has(found, tag):
                    failures.append("%s: %s lost" % (name, tag))
            # Values, not just names: the date as a text, the location as
            # rationals through every directory form.
            if value(found, "DateTimeOriginal") != "2024:05:06 07:08:09":
                failures.append("%s: DateTimeOriginal %r" % (name, value(found, "DateTimeOriginal")))
            for tag, expected in (("GPSLatitude", 48.8584), ("GPSLongitude", 2.2945)):
                got = value(found, tag)
                if not isinstance(got, (int, float)) or abs(got - expected) > 1e-4:
                    failures.append("%s: %s %r, not %s" % (name, tag, got, expected))
            if value(found, "Orientation") not in (None, 1):
                failures.append("%s: Orientation %s" % (name, value(found, "Orientation")))
            if has(found, "ThumbnailImage") or has(found, "ThumbnailOffset"):
                failures.append("%s: thumbnail kept" % name)
            if block_difference(Image.open(path), sources.upright()) > JPEG_TOLERANCE:
                failures.append("%s: not upright" % name)


def check_strip(tmp, failures):
    folder = os.path.join(tmp, "strip")
    os.makedirs(folder)
    source = sources.tagged_jpeg(folder)
    for fmt in ("jpg", "png", "tif"):
        status, path = convert(fmt, source, folder, "--strip")
        found = tags(path) if status == 0 else {"status": status}
        left = [t for t in ("Make", "Artist", "DateTimeOriginal", "GPSLatitude", "Creator",
                            "ThumbnailImage") if has(found, t)]
        if left:
            failures.append("--strip -> %s: %s left" % (fmt, ", ".join(left)))
        if block_difference(Image.open(path), sources.upright()) > JPEG_TOLERANCE:
            failures.append("--strip -> %s: not upright" % fmt)
    for fmt in ("jpg", "png", "tif"):
        out = os.path.join(folder, "gps-" + fmt)
        os.makedirs(out)
        status, path = convert(fmt, source, out, "--strip-gps")
        found = tags(path) if status == 0 else {}
        if [k for k in found if k.startswith("GPS:")]:
            failures.append("--strip-gps -> %s: GPS left" % fmt)
        for tag in ("Make", "Artist", "DateTimeOriginal", "Creator"):
            if not has(found, tag):
                failures.append("--strip-gps -> %s: %s lost" % (fmt, tag))


# Where a photo was taken, as XMP holds it besides the EXIF GPS directory.
XMP_LOCATION = ["-XMP-exif:GPSLatitude=48.8584", "-XMP-exif:GPSLongitude=2.2945",
                "-XMP-exif:GPSAltitude=35", "-XMP-photoshop:City=Paris",
                "-XMP-photoshop:Country=France", "-XMP-iptcCore:Location=Champ de Mars",
                "-XMP-iptcCore:CountryCode=FR", "-XMP-iptcExt:LocationShownCity=Paris"]


def location_left(found):
    return sorted(k for k in found
                  if "GPS" in k.split(":")[-1] or "Location" in k or
                  k.split(":")[-1] in ("City", "Country", "CountryCode"))


def check_strip_gps_everywhere(tmp, failures):
    folder = os.path.join(tmp, "strip-gps-xmp")
    os.makedirs(folder)
    for make in (sources.tagged_jpeg, sources.tagged_png, sources.tagged_tiff):
        source = make(folder)
        sources.exiftool(source, *XMP_LOCATION)
        if len(location_left(tags(source))) < len(XMP_LOCATION):
            failures.append("%s: the location was not written, the check proves nothing" % source)
        for fmt in ("jpg", "png", "tif"):
            out = os.path.join(folder, fmt + "-" + os.path.basename(source))
            os.makedirs(out)
            status, path = convert(fmt, source, out, "--strip-gps")
            found = tags(path) if status == 0 else {}
            name = "--strip-gps %s -> %s" % (os.path.basename(source), fmt)
            if location_left(found):
                failures.append("%s: %s left" % (name, ", ".join(location_left(found))))
            for tag in ("Make", "DateTimeOriginal", "Creator", "Title"):
                if not has(found, tag):
                    failures.append("%s: %s lost" % (name, tag))


def check_written_size(tmp, failures):
    """A photo stored turned (Orientation 6, 32 x 48) whose EXIF and XMP
    give its stored size and orientation: turned upright, and halved, every
    output says the size written and Orientation 1 in EXIF and XMP."""
    folder = os.path.join(tmp, "size")
    os.makedirs(folder)
    source = sources.tagged_jpeg(folder, "sized.jpg", orientation=6)
    sources.exiftool(source, "-XMP-tiff:Orientation=6", "-ExifImageWidth=32", "-ExifImageHeight=48",
                     "-XMP-exif:ExifImageWidth=32", "-XMP-exif:ExifImageHeight=48",
                     "-XMP-tiff:ImageWidth=32", "-XMP-tiff:ImageHeight=48")
    for options in ([], ["--resize", "50%"]):
        for fmt in ("jpg", "png", "tif"):
            out = os.path.join(folder, fmt + "".join(options).replace("%", ""))
            os.makedirs(out)
            status, path = convert(fmt, source, out, *options)
            if status != 0:
                failures.append("%s %s: exit %d" % (fmt, options, status))
                continue
            found = tags(path)
            width, height = Image.open(path).size
            for tag, expected in (("IFD0:Orientation", 1), ("XMP-tiff:Orientation", 1),
                                  ("ExifIFD:ExifImageWidth", width),
                                  ("ExifIFD:ExifImageHeight", height),
                                  ("XMP-exif:ExifImageWidth", width),
                                  ("XMP-exif:ExifImageHeight", height),
                                  ("XMP-tiff:ImageWidth", width), ("XMP-tiff:ImageHeight", height)):
                if found.get(tag) != expected:
                    failures.append("%s %s (%d x %d): %s %r, not %r"
                                    % (fmt, options, width, height, tag, found.get(tag), expected))


def flash_jpeg(folder):
    """EXIF with ExposureProgram 2 and a Flash stored as the signed fraction
    -2^31/-1, a value no SHORT holds."""
    entries = lambda es: struct.pack("<H", len(es)) + b"".join(es) + struct.pack("<I", 0)
    exif_at, data_at = 8 + 18, 8 + 18 + 30
    block = (b"II*\0" + struct.pack("<I", 8) +
             entries([struct.pack("<HHII", 0x8769, 4, 1, exif_at)]) +
             entries([struct.pack("<HHII", 0x8822, 3, 1, 2),
                      struct.pack("<HHII", 0x9209, 10, 1, data_at)]) +
             struct.pack("<ii", -2147483648, -1))
    plain = io.BytesIO()
    sources.upright().save(plain, "JPEG", quality=90)
    payload = b"Exif\0\0" + block
    jpeg = plain.getvalue()
    path = os.path.join(folder, "flash.jpg")
    with open(path, "wb") as out:
        out.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:])
    return path


def check_value_out_of_range(tmp, failures):
    folder = os.path.join(tmp, "range")
    os.makedirs(folder)
    source = flash_jpeg(folder)
    if value(tags(source), "Flash") != 2147483648:
        failures.append("flash.jpg: Flash %r, the check proves nothing" % value(tags(source), "Flash"))
    status, path = convert("tif", source, folder)
    found = tags(path) if status == 0 else {}
    if has(found, "Flash"):
        failures.append("Flash -2^31/-1 -> tif: Flash %r written" % value(found, "Flash"))
    if value(found, "ExposureProgram") != 2:
        failures.append("Flash -2^31/-1 -> tif: ExposureProgram %r" % value(found, "ExposureProgram"))


# --- colour ------------------------------------------------------------------

def colour_picture():
    image = Image.new("RGB", (64, 48))
    image.putdata([((x * 4) % 256, (y * 5) % 256, ((x + y) * 2) % 256)
                   for y in range(48) for x in range(64)])
    return image


def profiled_jpeg(folder, name, profile):
    path = os.path.join(folder, name)
    colour_picture().save(path, quality=92, icc_profile=profile)
    return path


def tificc_reference(folder, source):
    """The source's pixels converted by Little CMS's own tool into its
    built-in sRGB, perceptual intent."""
    tiff = os.path.join(folder, "ref-in.tif")
    converted = os.path.join(folder, "ref-out.tif")
    picture = Image.open(source)
    picture.save(tiff, icc_profile=picture.info["icc_profile"])
    subprocess.run(["tificc", "-t0", tiff, converted], check=True, capture_output=True)
    return Image.open(converted).convert("RGB")


def check_profiles(tmp, failures):
    folder = os.path.join(tmp, "colour")
    os.makedirs(folder)
    p3 = os.path.join(folder, "display-p3.icc")
    subprocess.run([MAKE_P3, p3], check=True)
    for name, profile_path in (("adobe.jpg", ADOBE_RGB), ("p3.jpg", p3)):
        profile = open(profile_path, "rb").read()
        source = profiled_jpeg(folder, name, profile)
        for fmt in ("png", "jpg", "tif"):
            status, path = convert(fmt, source, folder)
            kept = Image.open(path).info.get("icc_profile") if status == 0 else None
            if kept != profile:
                failures.append("%s -> %s: profile not kept byte for byte" % (name, fmt))
        reference = tificc_reference(folder, source)
        unconverted = Image.open(source).convert("RGB")
        if largest_difference(reference, unconverted) < 5:
            failures.append("%s: the profile changes nothing, the check proves nothing" % name)
        for fmt in ("bmp", "ppm"):
            status, path = convert(fmt, source, folder)
            difference = largest_difference(Image.open(path), reference) if status == 0 else 999
            if difference > 1:
                failures.append("%s -> %s: %d levels from tificc" % (name, fmt, difference))
            status, path = convert(fmt, source, folder, "--no-color-management")
            if status != 0 or largest_difference(Image.open(path), unconverted) != 0:
                failures.append("%s -> %s --no-color-management: pixels converted" % (name, fmt))
        status, path = convert("png", source, folder, "--no-color-management")
        if status != 0 or "icc_profile" in Image.open(path).info:
            failures.append("%s -> png --no-color-management: profile kept" % name)
    # The PNG (iCCP) and TIFF (tag 34675) readers give their profile too.
    adobe = open(ADOBE_RGB, "rb").read()
    reference = tificc_reference(folder, profiled_jpeg(folder, "for-png-tif.jpg", adobe))
    for name in ("adobe.png", "adobe.tif"):
        source = os.path.join(folder, name)
        Image.open(os.path.join(folder, "for-png-tif.jpg")).save(source, icc_profile=adobe)
        status, path = convert("bmp", source, folder)
        difference = largest_difference(Image.open(path), reference) if status == 0 else 999
        if difference > 1:
            failures.append("%s -> bmp: %d levels from tificc" % (name, difference))
        out = os.path.join(folder, "from-" + name)
        os.makedirs(out)
        status, path = convert("jpg", source, out)
        if status != 0 or Image.open(path).info.get("icc_profile") != adobe:
            failures.append("%s -> jpg: profile not kept byte for byte" % name)
    # An sRGB profile changes nothing.
    source = profiled_jpeg(folder, "srgb.jpg", open(SRGB, "rb").read())
    status, path = convert("bmp", source, folder)
    if status != 0 or largest_difference(Image.open(path), Image.open(source)) != 0:
        failures.append("sRGB profile -> bmp: pixels changed")


def profile_with_tag_past_end(size):
    """sRGB whose red colorant points past the profile's end, padded with
    zeros to `size` bytes: Little CMS opens it and cannot convert with it."""
    profile = bytearray(open(SRGB, "rb").read())
    for i in range(struct.unpack(">I", profile[128:132])[0]):
        at = 132 + 12 * i
        if profile[at:at + 4] == b"rXYZ":
            struct.pack_into(">I", profile, at + 4, size + 64)
    profile += bytes(size - len(profile))
    struct.pack_into(">I", profile, 0, size)
    return bytes(profile)


def check_unusable_profiles(tmp, failures):
    folder = os.path.join(tmp, "unusable")
    os.makedirs(folder)
    for name, size, note in (("tag-past-end", 8192, "broken colour profile ignored"),
                             ("oversized", 12 * 2**20 + 2**19, "colour profile of 13 MiB too large")):
        source = profiled_jpeg(folder, name + ".jpg", profile_with_tag_past_end(size))
        for fmt in ("jpg", "png", "tif", "bmp"):
            out = os.path.join(folder, name + "-" + fmt)
            os.makedirs(out)
            result = subprocess.run([CLI, "-f", fmt, "-o", out, source], capture_output=True, text=True)
            path = os.path.join(out, name + "." + fmt.capitalize())
            if result.returncode != 0 or note not in result.stdout:
                failures.append("%s -> %s: exit %d, %r" % (name, fmt, result.returncode,
                                                          result.stdout.strip()))
            elif Image.open(path).info.get("icc_profile") or os.path.getsize(path) > 100000:
                failures.append("%s -> %s: profile embedded" % (name, fmt))


# --- transparency ------------------------------------------------------------

def rgba_png(folder):
    """Alpha 0, 128 and 255 over colours that show whether they are kept:
    a transparent bright green, a half-transparent red, an opaque blue."""
    image = Image.new("RGBA", (48, 16))
    pixels = image.load()
    for y in range(16):
        for x in range(48):
            pixels[x, y] = [(0, 255, 0, 0), (255, 0, 0, 128), (0, 0, 255, 255)][x // 16]
    path = os.path.join(folder, "logo.png")
    image.save(path)
    return path


def palette_and_gray_pngs(folder):
    """The same transparency held by a palette (tRNS) and by a gray channel
    with alpha: the files web logos are."""
    palette = Image.new("P", (48, 16))
    palette.putpalette([0, 255, 0, 255, 0, 0, 0, 0, 255] + [0] * 759)
    palette.putdata([x // 16 for y in range(16) for x in range(48)])
    palette_path = os.path.join(folder, "logo-palette.png")
    palette.save(palette_path, transparency=bytes([0, 128, 255]))
    gray = Image.new("LA", (48, 16))
    gray.putdata([(200, [0, 128, 255][x // 16]) for y in range(16) for x in range(48)])
    gray_path = os.path.join(folder, "logo-gray.png")
    gray.save(gray_path)
    return [palette_path, gray_path]


def check_palette_and_gray_transparency(tmp, failures):
    folder = os.path.join(tmp, "alpha-kinds")
    os.makedirs(folder)
    for source in palette_and_gray_pngs(folder):
        name = os.path.basename(source)
        reference_ppm = os.path.join(folder, name + ".ppm")
        subprocess.run(["convert", source, "-background", "white", "-alpha", "remove",
                        reference_ppm], check=True)
        status, path = convert("bmp", source, folder, "--background", "white")
        difference = largest_difference(Image.open(path), Image.open(reference_ppm)) if status == 0 else 999
        if difference > 1:
            failures.append("%s --background white -> bmp: %d levels from ImageMagick"
                            % (name, difference))
        # Without it, the colours under the transparency, as before.
        status, path = convert("bmp", source, folder)
        stored = Image.open(source).convert("RGBA" if name.endswith("palette.png") else "LA")
        if status != 0 or largest_difference(Image.open(path), stored.convert("RGB")) != 0:
            failures.append("%s without --background -> bmp: stored colours not kept" % name)


def check_background(tmp, failures):
    folder = os.path.join(tmp, "alpha")
    os.makedirs(folder)
    source = rgba_png(folder)
    reference_ppm = os.path.join(folder, "reference.ppm")
    subprocess.run(["convert", source, "-background", "white", "-alpha", "remove", reference_ppm],
                   check=True)
    reference = Image.open(reference_ppm).convert("RGB")
    status, path = convert("bmp", source, folder, "--background", "white")
    difference = largest_difference(Image.open(path), reference) if status == 0 else 999
    if difference > 1:
        failures.append("--background white -> bmp: %d levels from ImageMagick" % difference)
    # The JPEG against the same encoder's file of ImageMagick's pixels.
    reference_jpg = os.path.join(folder, "reference.jpg")
    with open(reference_jpg, "wb") as out:
        subprocess.run(["cjpeg", "-quality", "75", "-optimize", reference_ppm], check=True,
                       stdout=out)
    status, path = convert("jpg", source, folder, "--background", "white")
    difference = largest_difference(Image.open(path), Image.open(reference_jpg)) if status == 0 else 999
    if difference > 1:
        failures.append("--background white -> jpg: %d levels from ImageMagick" % difference)
    status, path = convert("bmp", source, folder, "--background", "#000000")
    black = Image.open(path).convert("RGB").load() if status == 0 else None
    if not black or black[0, 0] != (0, 0, 0) or abs(black[20, 0][0] - 128) > 1:
        failures.append("--background #000000 -> bmp: not composited on black")
    # Without it, alpha goes and the stored colour stays, as before.
    status, path = convert("bmp", source, folder)
    if status != 0 or largest_difference(Image.open(path), Image.open(source).convert("RGB")) != 0:
        failures.append("no --background -> bmp: stored colours not kept")


sys.exit(run_checks([check_orientations, check_no_auto_orient, check_metadata_kept, check_strip,
                     check_strip_gps_everywhere, check_written_size, check_value_out_of_range,
                     check_profiles, check_unusable_profiles, check_background,
                     check_palette_and_gray_transparency],
                    "orientation, metadata, profiles and transparency agree with "
                    "exiftool, Little CMS and ImageMagick"))
