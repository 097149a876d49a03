#!/usr/bin/env python3
"""pixmill-convert.exe under Wine against the Linux build for what a
picture carries: every orientation of a JPEG and a TIFF source, and a
tagged JPEG, PNG and TIFF (camera, date, location, author, XMP; the JPEG's
thumbnail), with each option that changes what is kept, converted into
JPG, PNG and TIF, byte for byte as the Linux program writes them.

    metadata_check.py WINE_RUN WINE_DIR PIXMILL_CONVERT_EXE LINUX_PIXMILL_CONVERT
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import metadata_sources as sources  # noqa: E402

WINE_RUN, WINE_DIR, EXE, LINUX = sys.argv[1:5]
OPTION_SETS = [[], ["--no-auto-orient"], ["--strip"], ["--strip-gps"]]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run(windows, fmt, options, inputs, out):
    """One run over every source (one Wine start, not one per file)."""
    if windows:
        command = [WINE_RUN, WINE_DIR, EXE, "-f", fmt, *options, "-o", windows_path(out),
                   *map(windows_path, inputs)]
    else:
        command = [LINUX, "-f", fmt, *options, "-o", out, *inputs]
    result = subprocess.run(command, capture_output=True)
    return result.returncode


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        inputs = [make(src, o) for o in range(1, 9)
                  for make in (sources.oriented_jpeg, sources.oriented_tiff)]
        inputs += [sources.tagged_jpeg(src), sources.tagged_png(src, "tagged-png.png"),
                   sources.tagged_tiff(src, "tagged-tif.tif")]
        cases = 0
        for number, options in enumerate(OPTION_SETS):
            for fmt in ("jpg", "png", "tif"):
                outs = {}
                for windows in (False, True):
                    out = os.path.join(tmp, "%s-%d-%s" % ("win" if windows else "linux", number, fmt))
                    os.makedirs(out)
                    status = run(windows, fmt, options, inputs, out)
                    if status != 0:
                        failures.append("%s %s %s: exit %d" % (
                            "exe" if windows else "linux", fmt, " ".join(options), status))
                    outs[windows] = out
                for name in sorted(os.listdir(outs[False])):
                    cases += 1
                    a = open(os.path.join(outs[False], name), "rb").read()
                    other = os.path.join(outs[True], name)
                    b = open(other, "rb").read() if os.path.exists(other) else None
                    if a != b:
                        failures.append("%s %s %s: the .exe's file differs" % (
                            fmt, " ".join(options) or "(defaults)", name))
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("%d outputs of pixmill-convert.exe byte for byte as on Linux" % cases)
    return 1 if failures else 0


sys.exit(main())
