"""Metadata, colour and transparency from HEIC, AVIF, WebP, JPEG XL and GIF
sources, and TIFF compression, checked with independent tools: the sources
are made by the libraries' own encoders (cwebp -metadata, heif-enc, cjxl)
and exiftool from one tagged JPEG; exiftool finds the camera, date,
location and XMP in JPG, PNG and TIF outputs as --strip and --strip-gps
say, Orientation 1, and the picture turned once (a WebP by its EXIF, a
JPEG XL by its codestream, a HEIF picture never by its EXIF); an Adobe RGB
picture from each source gives the PPM of the same picture as an Adobe RGB
PNG and keeps its profile; transparency survives PNG and TIF outputs as
Pillow, dwebp and tiffinfo see it; compressed TIFFs decode to the
uncompressed pixels with the predictor and strips tiffinfo reports."""
import json
import os
import subprocess
import sys

from PIL import Image, ImageChops

from interop_common import run_checks
import metadata_sources as sources

CLI = sys.argv[1]
ADOBE_RGB = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
# Flat blocks through a lossy encoder at quality 95: a level or a few in
# their middles; a wrong turn moves whole blocks by a hundred or more.
LOSSY_TOLERANCE = 16


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def convert(fmt, source, out, *options):
    os.makedirs(out, exist_ok=True)
    result = subprocess.run([CLI, "-f", fmt, *options, "-o", out, source],
                            capture_output=True, text=True)
    stem = os.path.splitext(os.path.basename(source))[0]
    return result.returncode, os.path.join(out, stem + "." + fmt.capitalize())


def tags(path):
    out = subprocess.run(["exiftool", "-j", "-G1", "-n", "-a", path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)[0]


def value(found, name):
    for key, v in found.items():
        if key.split(":")[-1] == name:
            return v
    return None


def largest_difference(a, b, mode="RGB"):
    if a.size != b.size:
        return 999
    return max(high for _, high in ImageChops.difference(a.convert(mode), b.convert(mode)).getextrema())


def block_difference(image, expected):
    """The largest difference between the middles of the 16 x 16 blocks."""
    if image.size != expected.size:
        return 999
    a, b = image.convert("RGB").load(), expected.convert("RGB").load()
    return max(abs(p - q) for y in range(8, image.size[1], 16) for x in range(8, image.size[0], 16)
               for p, q in zip(a[x, y], b[x, y]))


# --- sources -------------------------------------------------------------

def modern_sources(folder):
    """name -> (path, what its EXIF says, the picture as it should come out,
    the picture --no-auto-orient gives, the Orientation that then stays)."""
    jpeg = sources.tagged_jpeg(folder, "tagged.jpg", orientation=6)
    # The stored size, as a camera writes it.
    sources.exiftool(jpeg, "-ExifImageWidth=32", "-ExifImageHeight=48")
    stored, upright = sources.stored(6), sources.upright()
    made = {}
    webp = os.path.join(folder, "tagged.webp")
    run("cwebp", "-quiet", "-q", "95", "-metadata", "all", jpeg, "-o", webp)
    made["webp"] = (webp, True, upright, stored, 6)
    # heif-enc copies the EXIF (Orientation 6) and writes no irot: a HEIF
    # reader ignores that EXIF orientation, so the stored order is shown.
    heic = os.path.join(folder, "tagged.heic")
    run("heif-enc", "-q", "95", jpeg, "-o", heic)
    made["heic"] = (heic, True, stored, stored, 1)
    avif = os.path.join(folder, "tagged.avif")
    run("heif-enc", "-A", "-q", "95", jpeg, "-o", avif)
    made["avif"] = (avif, True, stored, stored, 1)
    # The JPEG recompressed: the codestream carries Orientation 6 (applied
    # by libjxl), the EXIF and XMP go into brotli-compressed boxes.
    jxl = os.path.join(folder, "tagged.jxl")
    run("cjxl", jpeg, jxl)
    made["jxl"] = (jxl, True, upright, upright, 1)
    gif = os.path.join(folder, "tagged.gif")
    upright.save(gif)
    sources.exiftool(gif, "-XMP-dc:Creator=Ann Example", "-XMP-dc:Title=Test shot")
    made["gif"] = (gif, False, upright, upright, 1)
    return made


def check_metadata_by_flag(tmp, failures):
    folder = os.path.join(tmp, "modern")
    os.makedirs(folder)
    for name, (source, exif, expected, _, _) in modern_sources(folder).items():
        for fmt in ("jpg", "png", "tif"):
            for flag in ("", "--strip", "--strip-gps"):
                out = os.path.join(folder, "%s-%s%s" % (name, fmt, flag))
                status, path = convert(fmt, source, out, *([flag] if flag else []))
                label = "%s -> %s %s" % (name, fmt, flag)
                if status != 0:
                    failures.append("%s: exit %d" % (label, status))
                    continue
                found = tags(path)
                want_exif = exif and flag != "--strip"
                for tag in ("Make", "Model", "DateTimeOriginal"):
                    if (value(found, tag) is not None) != want_exif:
                        failures.append("%s: %s %s" % (label, tag, "missing" if want_exif else "kept"))
                want_gps = exif and not flag
                if (value(found, "GPSLatitude") is not None) != want_gps:
                    failures.append("%s: GPS %s" % (label, "missing" if want_gps else "kept"))
                want_xmp = flag != "--strip"
                if (value(found, "Title") == "Test shot") != want_xmp:
                    failures.append("%s: XMP %s" % (label, "missing" if want_xmp else "kept"))
                if value(found, "Orientation") not in (None, 1):
                    failures.append("%s: Orientation %s" % (label, value(found, "Orientation")))
                difference = block_difference(Image.open(path), expected)
                if difference > LOSSY_TOLERANCE:
                    failures.append("%s: not the picture as shown (difference %d)" % (label, difference))


def check_no_auto_orient(tmp, failures):
    folder = os.path.join(tmp, "keep-order")
    os.makedirs(folder)
    for name, (source, _, _, kept, orientation) in modern_sources(folder).items():
        status, path = convert("jpg", source, os.path.join(folder, name), "--no-auto-orient")
        if status != 0:
            failures.append("--no-auto-orient %s: exit %d" % (name, status))
            continue
        difference = block_difference(Image.open(path), kept)
        if difference > LOSSY_TOLERANCE:
            failures.append("--no-auto-orient %s: not the expected order (difference %d)"
                            % (name, difference))
        written = value(tags(path), "Orientation") or 1
        if written != orientation:
            failures.append("--no-auto-orient %s: Orientation %s, not %d" % (name, written, orientation))


def check_resized_size(tmp, failures):
    folder = os.path.join(tmp, "resized")
    os.makedirs(folder)
    source = modern_sources(folder)["webp"][0]
    for fmt in ("jpg", "png", "tif"):
        status, path = convert(fmt, source, os.path.join(folder, fmt), "--resize", "50%")
        if status != 0:
            failures.append("--resize 50%% webp -> %s: exit %d" % (fmt, status))
            continue
        size = Image.open(path).size
        found = tags(path)
        written = (value(found, "ExifImageWidth"), value(found, "ExifImageHeight"))
        if size != (24, 16) or written != size:
            failures.append("--resize 50%% webp -> %s: %s written, EXIF says %s" % (fmt, size, written))


# --- colour --------------------------------------------------------------

def adobe_picture():
    image = Image.new("RGB", (64, 48))
    image.putdata([(40 + x * 3, 90 + y * 2, 230 - x * 2) for y in range(48) for x in range(64)])
    return image


def check_adobe_rgb(tmp, failures):
    """Each source's PPM is the PPM of an Adobe RGB PNG of the same pixels
    (for HEIF, those libheif's own heif-convert decodes)."""
    folder = os.path.join(tmp, "adobe")
    os.makedirs(folder)
    icc = open(ADOBE_RGB, "rb").read()
    png = os.path.join(folder, "adobe.png")
    adobe_picture().save(png, icc_profile=icc)
    made = {}
    made["webp"] = os.path.join(folder, "adobe-webp.webp")
    run("cwebp", "-quiet", "-lossless", "-metadata", "icc", png, "-o", made["webp"])
    made["jxl"] = os.path.join(folder, "adobe-jxl.jxl")
    run("cjxl", "-d", "0", png, made["jxl"])
    made["heic"] = os.path.join(folder, "adobe-heic.heic")
    run("heif-enc", "-q", "90", png, "-o", made["heic"])
    made["avif"] = os.path.join(folder, "adobe-avif.avif")
    run("heif-enc", "-A", "-q", "90", png, "-o", made["avif"])
    for name, source in made.items():
        reference = png
        if name in ("heic", "avif"):
            decoded = os.path.join(folder, name + "-decoded.png")
            run("heif-convert", source, decoded)
            reference = os.path.join(folder, name + "-reference.png")
            Image.open(decoded).convert("RGB").save(reference, icc_profile=icc)
        for options in ([], ["--no-color-management"]):
            label = "Adobe RGB %s -> ppm %s" % (name, " ".join(options))
            _, expected = convert("ppm", reference, os.path.join(folder, name + "-ref", *options), *options)
            status, path = convert("ppm", source, os.path.join(folder, name, *options), *options)
            if status != 0:
                failures.append("%s: exit %d" % (label, status))
                continue
            difference = largest_difference(Image.open(path), Image.open(expected))
            if difference > 1:
                failures.append("%s: %d levels from the PNG's" % (label, difference))
        # Converted, not passed through: the sRGB values are not the stored ones.
        converted = os.path.join(folder, name, "adobe-%s.Ppm" % name)
        if name in ("webp", "jxl") and largest_difference(Image.open(converted), adobe_picture()) < 5:
            failures.append("Adobe RGB %s -> ppm: pixels not converted to sRGB" % name)
        for fmt in ("jpg", "png", "tif"):
            status, path = convert(fmt, source, os.path.join(folder, name + "-kept"))
            described = value(tags(path), "ProfileDescription") if status == 0 else None
            if not described or "Adobe" not in described:
                failures.append("Adobe RGB %s -> %s: profile not kept (%s)" % (name, fmt, described))


# --- transparency --------------------------------------------------------

def rgba_picture():
    image = Image.new("RGBA", (40, 24))
    image.putdata([(200, 30 + x * 5, 40 + y * 8, (0, 128, 255)[x * 3 // 40])
                   for y in range(24) for x in range(40)])
    return image


def check_alpha_round_trips(tmp, failures):
    folder = os.path.join(tmp, "alpha")
    os.makedirs(folder)
    rgba = os.path.join(folder, "rgba.png")
    rgba_picture().save(rgba)
    gray = os.path.join(folder, "gray-alpha.png")
    rgba_picture().convert("LA").save(gray)
    palette = os.path.join(folder, "palette.png")
    indexed = Image.new("P", (16, 16))
    indexed.putpalette([0, 0, 0, 250, 20, 20, 20, 200, 40])
    indexed.putdata([(x + y) % 3 for y in range(16) for x in range(16)])
    indexed.save(palette, transparency=0)
    opaque = os.path.join(folder, "opaque.png")
    rgba_picture().convert("RGB").save(opaque)
    # name, source, output format, the mode written, the pixels expected
    cases = [("rgba", rgba, "png", "RGBA", rgba_picture()),
             ("rgba", rgba, "tif", "RGBA", rgba_picture()),
             ("gray+alpha", gray, "png", "LA", Image.open(gray)),
             ("gray+alpha", gray, "tif", "RGBA", Image.open(gray).convert("RGBA")),
             ("palette+tRNS", palette, "png", "RGBA", Image.open(palette).convert("RGBA")),
             ("opaque", opaque, "png", "RGB", Image.open(opaque)),
             ("opaque", opaque, "tif", "RGB", Image.open(opaque))]
    for name, source, fmt, mode, expected in cases:
        status, path = convert(fmt, source, os.path.join(folder, name + "-" + fmt))
        if status != 0:
            failures.append("%s -> %s: exit %d" % (name, fmt, status))
            continue
        written = Image.open(path)
        if written.mode != mode or largest_difference(written, expected, "RGBA") != 0:
            failures.append("%s -> %s: %s written, not the %s source" % (name, fmt, written.mode, mode))
        if fmt == "tif" and mode == "RGBA":
            info = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
            if "Extra Samples: 1<unassoc-alpha>" not in info:
                failures.append("%s -> tif: no unassociated alpha sample" % name)
    # A lossy WebP stores colours of its own choosing under transparent
    # pixels; the PNG keeps the alpha that hides them, as dwebp decodes it.
    webp = os.path.join(folder, "lossy-alpha.webp")
    run("cwebp", "-quiet", "-q", "60", rgba, "-o", webp)
    reference = os.path.join(folder, "lossy-alpha-dwebp.png")
    run("dwebp", "-quiet", webp, "-o", reference)
    status, path = convert("png", webp, os.path.join(folder, "webp"))
    if status != 0 or largest_difference(Image.open(path), Image.open(reference), "RGBA") != 0:
        failures.append("lossy WebP with alpha -> png: not dwebp's RGBA")


# --- TIFF compression ----------------------------------------------------

def tiff_fields(path):
    info = subprocess.run(["tiffinfo", path], capture_output=True, text=True).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, _, rest = line.strip().partition(":")
            fields[key] = rest.strip()
    return fields


def check_tiff_compression(tmp, failures):
    folder = os.path.join(tmp, "tiff")
    os.makedirs(folder)
    photo = os.path.join(folder, "photo.png")
    noise = [(x * 5 + (x * y) % 7) % 256 for y in range(500) for x in range(700)]
    picture = Image.new("RGB", (700, 500))
    picture.putdata([(v, (v + 80) % 256, (255 - v)) for v in noise])
    picture.save(photo)
    rgba = os.path.join(folder, "rgba.png")
    rgba_picture().save(rgba)
    schemes = {"none": "None", "lzw": "LZW", "deflate": "AdobeDeflate"}
    for source, options in ((photo, []), (photo, ["--gray"]), (rgba, [])):
        label = os.path.basename(source) + " " + " ".join(options)
        _, plain = convert("tif", source, os.path.join(folder, "default"), *options)
        reference = Image.open(plain)
        for method, scheme in schemes.items():
            status, path = convert("tif", source, os.path.join(folder, method + "".join(options)),
                                   "--tiff-compression", method, *options)
            if status != 0:
                failures.append("%s --tiff-compression %s: exit %d" % (label, method, status))
                continue
            fields = tiff_fields(path)
            if fields.get("Compression Scheme") != scheme:
                failures.append("%s %s: compression %s" % (label, method, fields.get("Compression Scheme")))
            if largest_difference(Image.open(path), reference, "RGBA") != 0:
                failures.append("%s %s: pixels differ from the uncompressed file" % (label, method))
            if method == "none":
                if open(path, "rb").read() != open(plain, "rb").read():
                    failures.append("%s: --tiff-compression none is not the default's bytes" % label)
                continue
            colour = "--gray" not in options
            if ("Predictor" in fields) != colour:
                failures.append("%s %s: predictor %s" % (label, method, fields.get("Predictor")))
            rows = int(fields.get("Rows/Strip", "0"))
            row_bytes = reference.size[0] * len(reference.getbands())
            if rows < reference.size[1] and not 64 * 1024 <= rows * row_bytes <= 1024 * 1024:
                failures.append("%s %s: strips of %d bytes" % (label, method, rows * row_bytes))
            # The predictor makes a colour photo's file far smaller.
            limit = os.path.getsize(plain) // (2 if colour else 1)
            if source == photo and os.path.getsize(path) >= limit:
                failures.append("%s %s: %d bytes, uncompressed %d" % (label, method, os.path.getsize(path),
                                                                      os.path.getsize(plain)))


sys.exit(run_checks([check_metadata_by_flag, check_no_auto_orient, check_resized_size,
                     check_adobe_rgb, check_alpha_round_trips, check_tiff_compression],
                    "metadata, colour and transparency of HEIC, AVIF, WebP, JPEG XL and GIF "
                    "sources and compressed TIFFs agree with exiftool, Pillow, dwebp and tiffinfo"))
