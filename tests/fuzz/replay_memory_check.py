#!/usr/bin/env python3
"""The memory replay of fuzz inputs (fuzz/replay_memory.py) against inputs
whose cost is known: a folder of a reader target holding a tiny PNG and one
that decodes to 75 MB of pixels from a few kilobytes. Under a 64 MB limit
the check must fail and name the large one only; under 512 MB it passes.
The same two behind a WebP write target's option bytes (lossless, effort
1) are also written as WebP with those options, which the CLI must take.
  replay_memory_check.py SOURCE_DIR PIXMILL_CONVERT"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib


def png(width, height):
    """An RGB PNG of one colour: every row a filter byte and zeros."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    compressor = zlib.compressobj(9)
    row = bytes(1 + 3 * width)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def replay(script, cli, folder, limit_mb):
    run = subprocess.run([sys.executable, script, cli, str(folder), "--jobs", "2",
                          "--limit-mb", str(limit_mb)], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    source, cli = pathlib.Path(sys.argv[1]), sys.argv[2]
    script = source / "fuzz" / "replay_memory.py"
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch) / "read_png_fuzzer"
        folder.mkdir()
        (folder / "tiny").write_bytes(png(2, 2))
        (folder / "bomb").write_bytes(png(5000, 5000))

        status, output = replay(script, cli, folder, 64)
        lines = [l for l in output.splitlines() if "peak" in l and "MB (" not in l]
        if status != 1:
            failures.append(f"64 MB limit: exit status {status}, expected 1")
        if not any(str(folder / "bomb") in l and "(to png)" in l for l in lines):
            failures.append("64 MB limit: the large input's conversion to PNG is not named")
        if not any(str(folder / "bomb") in l and "(to jpg)" in l for l in lines):
            failures.append("64 MB limit: the large input's conversion to JPEG is not named")
        if any(str(folder / "tiny") in l for l in lines):
            failures.append("64 MB limit: the tiny input is named too")
        if failures:
            failures.append(output)

        status, output = replay(script, cli, folder, 512)
        if status != 0:
            failures.append(f"512 MB limit: exit status {status}, expected 0\n{output}")

        writer = pathlib.Path(scratch) / "write_webp_fuzzer"
        writer.mkdir()
        options = bytes([74, 0, 0x08])
        (writer / "tiny").write_bytes(options + png(2, 2))
        (writer / "bomb").write_bytes(options + png(5000, 5000))
        status, output = replay(script, cli, writer, 64)
        lines = [l for l in output.splitlines() if "MB (" not in l]
        if not any(str(writer / "bomb") in l and "(to webp)" in l for l in lines):
            failures.append(f"write target: the large input's conversion to WebP is not named\n{output}")
        if any(str(writer / "tiny") in l for l in lines):
            failures.append(f"write target: the tiny input failed\n{output}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
