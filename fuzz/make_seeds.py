#!/usr/bin/env python3
"""Makes the seeds that are built from others or from parts: the writer
targets' inputs (option bytes in front of each reader seed), the Photo CD
target's inputs (a resolution byte and image planes) and the metadata
target's (option bytes, EXIF, XMP and ICC sections, pixels). Run from
anywhere; rewrites fuzz/corpus/write/, fuzz/corpus/pcd/ and
fuzz/corpus/metadata/. The ICC profiles come from icc-profiles-free."""
import pathlib
import shutil
import struct

corpus = pathlib.Path(__file__).resolve().parent / "corpus"

# quality, smoothing, flags (1 gray, 2 optimize, 4 raw PNM): cycled over the
# sources so every flag and both ends of each range appear.
OPTION_SETS = [(74, 0, 0), (29, 50, 7), (99, 100, 2), (0, 10, 5), (49, 0, 4), (89, 25, 1)]


def write_seeds():
    out = corpus / "write"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    sources = sorted(p for kind in ("jpeg", "bmp", "tiff", "png", "pcx")
                     for p in (corpus / kind).iterdir())
    for i, source in enumerate(sources):
        options = OPTION_SETS[i % len(OPTION_SETS)]
        (out / source.name).write_bytes(bytes(options) + source.read_bytes())


def pcd_planes(width, height, rows):
    """Luma rows pairs and their chroma row, as the pack stores them, for the
    first `rows` rows: a diagonal gradient with chroma ramps."""
    data = bytearray()
    for pair in range(0, min(rows, height), 2):
        for r in (pair, pair + 1):
            data += bytes((x + r) & 0xFF for x in range(width))
        data += bytes((x * 3 + pair) & 0xFF for x in range(width // 2))
        data += bytes((255 - x - pair) & 0xFF for x in range(width // 2))
    return bytes(data)


def pcd_seeds():
    out = corpus / "pcd"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    (out / "pcd-192x128-full").write_bytes(bytes([0]) + pcd_planes(192, 128, 128))
    (out / "pcd-384x256-top-rows").write_bytes(bytes([1]) + pcd_planes(384, 256, 8))
    (out / "pcd-768x512-top-rows").write_bytes(bytes([2]) + pcd_planes(768, 512, 4))


# TIFF field types
BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SLONG, SRATIONAL = 1, 2, 3, 4, 5, 7, 9, 10
TYPE_SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1, SLONG: 4,
              SRATIONAL: 8}


def tiff_block(order, directories):
    """A TIFF-structured EXIF block. `directories` maps a name ("main",
    "exif", "gps", "thumb") to (tag, type, values) entries; the main
    directory points at the EXIF and GPS ones, and "thumb" is the second
    directory of the chain, its JPEG bytes placed after it."""
    e = "<" if order == "II" else ">"
    names = [n for n in ("main", "exif", "gps", "thumb") if n in directories]
    entries = {n: list(directories[n]) for n in names}
    pointer_tags = {"exif": 0x8769, "gps": 0x8825}
    for n, tag in pointer_tags.items():
        if n in entries:
            entries["main"].append((tag, LONG, [0]))
    if "thumb" in entries:
        entries["thumb"] += [(0x0201, LONG, [0]), (0x0202, LONG, [len(THUMBNAIL)])]

    def values_bytes(typ, values):
        if typ in (ASCII, UNDEFINED, BYTE):
            return bytes(values)
        fmt = {SHORT: "H", LONG: "I", SLONG: "i"}.get(typ)
        if fmt:
            return b"".join(struct.pack(e + fmt, v) for v in values)
        fmt = "II" if typ == RATIONAL else "ii"
        return b"".join(struct.pack(e + fmt, *v) for v in values)

    # Lay out every directory, then its out-of-line values, in order.
    offsets, pos = {}, 8
    for n in names:
        offsets[n] = pos
        pos += 2 + 12 * len(entries[n]) + 4
        for tag, typ, values in entries[n]:
            size = len(values_bytes(typ, values))
            if size > 4:
                pos += size + (size & 1)
    thumb_at = pos
    out = bytearray(order.encode() + struct.pack(e + "HI", 42, 8))
    for n in names:
        fixed = []
        for tag, typ, values in entries[n]:
            if n == "main" and tag in (0x8769, 0x8825):
                values = [offsets["exif" if tag == 0x8769 else "gps"]]
            if n == "thumb" and tag == 0x0201:
                values = [thumb_at]
            fixed.append((tag, typ, values))
        fixed.sort()
        data_at = offsets[n] + 2 + 12 * len(fixed) + 4
        table, extra = bytearray(struct.pack(e + "H", len(fixed))), bytearray()
        for tag, typ, values in fixed:
            raw = values_bytes(typ, values)
            count = len(raw) // TYPE_SIZES[typ]
            if len(raw) <= 4:
                field = raw.ljust(4, b"\0")
            else:
                field = struct.pack(e + "I", data_at + len(extra))
                extra += raw + (b"\0" if len(raw) & 1 else b"")
            table += struct.pack(e + "HHI", tag, typ, count) + field
        following = offsets["thumb"] if n == "main" and "thumb" in offsets else 0
        table += struct.pack(e + "I", following)
        out += table + extra
    if "thumb" in names:
        out += THUMBNAIL
    return bytes(out)


# Where a thumbnail's bytes would be: a JPEG's first and last markers.
THUMBNAIL = bytes.fromhex("ffd8ffdb0043") + bytes(range(1, 65)) + bytes.fromhex("ffd9")


def ascii_value(text):
    return list(text.encode() + b"\0")


def camera_block(order, orientation, gps=True, thumb=False, extreme=False):
    main = [(0x010F, ASCII, ascii_value("Maker")), (0x0110, ASCII, ascii_value("Model 7")),
            (0x0112, SHORT, [orientation]), (0x0131, ASCII, ascii_value("editor 2.1")),
            (0x0132, ASCII, ascii_value("2024:05:06 07:08:09")),
            (0x011A, RATIONAL, [(72, 1)]), (0x011B, RATIONAL, [(72, 1)]), (0x0128, SHORT, [2])]
    exif = [(0x829A, RATIONAL, [(1, 250)]), (0x829D, RATIONAL, [(28, 10)]),
            (0x8827, SHORT, [400]), (0x9000, UNDEFINED, list(b"0232")),
            (0x9003, ASCII, ascii_value("2024:05:06 07:08:09")),
            (0x9204, SRATIONAL, [(-1, 3)]), (0x920A, RATIONAL, [(50, 1)]),
            (0x9286, UNDEFINED, list(b"ASCII\0\0\0a comment")),
            (0xA002, LONG, [4]), (0xA003, LONG, [3])]
    if extreme:
        # Numbers at the ends of their types, and fractions no small
        # denominator holds: what a writer must store again as they are.
        exif += [(0x9201, SRATIONAL, [(-2**31, 1)]), (0x9202, RATIONAL, [(2**32 - 1, 1)]),
                 (0x9206, RATIONAL, [(1, 2**32 - 1)]), (0xA005, LONG, [2**32 - 1]),
                 (0x8832, LONG, [2**31]), (0xA405, SHORT, [65535]),
                 (0x9203, SRATIONAL, [(2**31 - 1, -1)]), (0xA20E, RATIONAL, [(4294967295, 3)])]
    directories = {"main": main, "exif": exif}
    if gps:
        directories["gps"] = [(0x0000, BYTE, [2, 3, 0, 0]), (0x0001, ASCII, ascii_value("N")),
                              (0x0002, RATIONAL, [(48, 1), (51, 1), (2921, 100)]),
                              (0x0003, ASCII, ascii_value("E")),
                              (0x0004, RATIONAL, [(2, 1), (17, 1), (4012, 100)]),
                              (0x0006, RATIONAL, [(3512, 10)])]
    if thumb:
        directories["thumb"] = [(0x0103, SHORT, [6])]
    return tiff_block(order, directories)


XMP = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
       b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/>'
       b'</rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
ICC_FOLDER = pathlib.Path("/usr/share/color/icc")


def icc(name):
    path = ICC_FOLDER / name
    return path.read_bytes() if path.exists() else b""


def metadata_seed(flags, outputs, exif=b"", xmp=b"", profile=b"", size=(4, 3), quality=80):
    options = bytes([flags, outputs, size[0] - 1, size[1] - 1, quality - 1])
    sections = b"".join(struct.pack(">H", len(s)) + s for s in (exif, xmp, profile))
    pixels = bytes((i * 53 + 7) & 0xFF for i in range(size[0] * size[1] * 3))
    return options + sections + pixels


def metadata_seeds():
    out = corpus / "metadata"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    upright, keep, strip, no_gps, background, gray = 1, 2, 4, 8, 16, 64
    jpg_png, png_tif, tif_jpg, jpg_tif, tif_png, png_jpg = 0x10, 0x21, 0x02, 0x20, 0x12, 0x01
    seeds = {
        "jpg-png-camera-exif-ii-turned-6": metadata_seed(
            upright | keep, jpg_png, camera_block("II", 6)),
        "png-tif-camera-exif-mm-turned-8": metadata_seed(
            upright | keep | no_gps, png_tif, camera_block("MM", 8), size=(5, 2)),
        "tif-jpg-exif-with-thumbnail": metadata_seed(
            upright | keep, tif_jpg, camera_block("II", 3, thumb=True)),
        "jpg-tif-exif-numbers-at-type-ends": metadata_seed(
            keep, jpg_tif, camera_block("MM", 1, extreme=True)),
        "tif-tif-exif-numbers-at-type-ends-ii": metadata_seed(
            upright | keep, 0x22, camera_block("II", 5, extreme=True, gps=False)),
        "tif-png-exif-header-and-xmp": metadata_seed(
            upright | keep, tif_png, b"Exif\0\0" + camera_block("II", 2), XMP),
        "png-jpg-srgb-profile": metadata_seed(keep, png_jpg, b"", b"", icc("sRGB.icc")),
        "jpg-jpg-rgb-profile-stripped": metadata_seed(
            upright | keep | strip, 0x00, camera_block("II", 7), XMP,
            icc("compatibleWithAdobeRGB1998.icc")),
        "tif-tif-gray-profile-gray-output": metadata_seed(
            keep | gray, 0x22, b"", b"", icc("Gray.icc"), size=(3, 3)),
        "jpg-tif-gray-output-rgb-profile": metadata_seed(
            keep | gray, jpg_tif, camera_block("MM", 4), b"", icc("LStar-RGB.icc")),
        "png-png-alpha-over-black-profile-dropped": metadata_seed(
            upright | background | 32, 0x11, camera_block("II", 6), XMP, icc("sRGB.icc"),
            size=(3, 4)),
        "tif-jpg-alpha-over-white-16x16": metadata_seed(
            keep | background, tif_jpg, camera_block("MM", 1), XMP, size=(16, 16), quality=20),
        "png-tif-xmp-only": metadata_seed(keep, png_tif, b"", XMP),
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


write_seeds()
pcd_seeds()
metadata_seeds()
