#!/usr/bin/env python3
"""Makes the seeds that are built from others: the writer targets' inputs
(option bytes in front of each reader seed) and the Photo CD target's inputs
(a resolution byte and image planes). Run from anywhere; rewrites
fuzz/corpus/write/ and fuzz/corpus/pcd/."""
import pathlib
import shutil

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


write_seeds()
pcd_seeds()
