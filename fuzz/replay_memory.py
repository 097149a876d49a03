#!/usr/bin/env python3
"""Replays fuzz inputs through the release pixmill-convert and fails on any
input that takes it above a peak of memory (resident set, 256 MB unless
told), that crashes it, or that it does not finish in time. The fuzz targets
cap every picture at a few megabytes, so an input whose header claims a
huge picture costs them nothing; without the cap, as a user runs the
program, it would. Each input is converted to PNG and to JPEG, one process
each, and a write target's input also into that target's format with the
options its first bytes pick; the peak is the child's own (getrusage
through wait4).

  fuzz/replay_memory.py CLI [--committed] [--jobs N] [--limit-mb MB]
                            [--timeout S] [PATH...]

Without PATH: every target's grown corpus and findings (fuzz/corpus-run/,
after a campaign), the seeds (fuzz/corpus/) and the kept crashers
(fuzz/crashers/); --committed: only the last two. A PATH names one input, or
a folder whose files are replayed as inputs of the target named by the
folder's place (corpus-run/<target>/..., crashers/<target>/,
corpus/<seeds>/). A process that grows past four times the limit is stopped
there, so a bomb cannot take the machine down; it is reported like any other
input above the limit."""
import argparse
import concurrent.futures
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

FUZZ = pathlib.Path(__file__).resolve().parent
FORMATS = ("png", "jpg")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024

# The extension a reader target's inputs are given, so a file reads as its
# kind would (the reader chain decides by content; the name only helps a
# person reading the report).
EXTENSIONS = {"jpeg": "jpg", "bmp": "bmp", "tiff": "tif", "png": "png", "pcx": "pcx", "gif": "gif",
              "dib": "dib", "heif": "heic", "webp": "webp", "jxl": "jxl", "pcd": "pcd"}

# The Photo CD target's input is a resolution byte and image planes, placed
# into a pack as read_pcd_fuzzer.cpp places them.
PCD_SIGNATURE_OFFSET = 0x800
PCD_PLANES = [(0x2000, 0x2000 + 36864), (0xB800, 0xB800 + 147456), (0x30000, 0x30000 + 589824)]


def pcd_pack(data):
    if not data:
        return None
    offset, end = PCD_PLANES[data[0] % 3]
    planes = data[1:]
    pack = bytearray(max(end, offset + len(planes)))
    pack[PCD_SIGNATURE_OFFSET:PCD_SIGNATURE_OFFSET + 7] = b"PCD_IPI"
    pack[offset:offset + len(planes)] = planes
    return bytes(pack)


# The formats the CLI takes quality, effort and lossless for.
LIBRARY_FORMATS = ("webp", "avif", "jxl")


def writer_args(fmt, options):
    """The command-line options for `fmt` that write_fuzzer.cpp's option
    bytes pick, as far as the CLI takes them for that format."""
    quality, smoothing, flags = options[0] % 100 + 1, options[1] % 101, options[2]
    args = []
    if fmt in ("jpg",) + LIBRARY_FORMATS:
        args += ["-q", str(quality)]
    if fmt == "jpg":
        args += ["-s", str(smoothing)] + ([] if flags & 2 else ["--no-optimize"])
    if fmt in ("jpg", "tif") and flags & 1:
        args.append("--gray")
    if fmt in ("pgm", "ppm") and not flags & 4:
        args.append("--plain")
    if fmt in LIBRARY_FORMATS:
        args += ["--effort", str((flags >> 4) % 9 + 1)] + (["--lossless"] if flags & 8 else [])
    return args


def conversions_of(target, data):
    """(format, options) of every conversion of one input: PNG and JPEG,
    and a write target's own writer as its fuzz runs call it."""
    runs = [(fmt, []) for fmt in FORMATS]
    name = target.removesuffix("_fuzzer")
    fmt = name.removeprefix("write_")
    if name.startswith("write_") and len(data) >= 3 and (fmt, writer_args(fmt, data[:3])) not in runs:
        runs.append((fmt, writer_args(fmt, data[:3])))
    return runs


def kind_of(target):
    """How a target's inputs become files: (extension, transform), or None
    for a target whose inputs are no file a user could have."""
    name = target.removesuffix("_fuzzer")
    if name.startswith("write"):
        return "", lambda data: data[3:]  # the writer's option bytes come first
    if name in ("metadata",):
        return None  # option bytes and sections, turned into files by the target itself
    reader = name.removeprefix("read_")
    if reader == "pcd":
        return "pcd", pcd_pack
    return EXTENSIONS.get(reader, ""), lambda data: data


def target_of_folder(folder):
    """The target (or seed folder) a folder's inputs belong to: the nearest
    folder named like a target, else the one below corpus/."""
    parts = folder.resolve().parts
    for part in reversed(parts):
        if part.endswith("_fuzzer"):
            return part
    if "corpus" in parts[:-1]:
        return parts[parts.index("corpus") + 1]
    return folder.name


def inputs_in(folder):
    return sorted(p for p in folder.rglob("*")
                  if p.is_file() and not p.name.startswith(".") and p.name not in ("README", "log"))


def default_folders(committed):
    roots = [FUZZ / "corpus", FUZZ / "crashers"]
    if not committed:
        roots.insert(0, FUZZ / "corpus-run")
    folders = []
    for root in roots:
        if root.is_dir():
            folders += sorted(p for p in root.iterdir() if p.is_dir())
    return folders


def run_one(cli, source, fmt, options, scratch, limit_kb, timeout):
    """Converts `source`; returns (peak KB, trouble or None)."""
    out = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, TMPDIR=out)
    stop_kb = 4 * limit_kb
    started = time.monotonic()
    child = subprocess.Popen([cli, "-f", fmt, *options, "-j", "1", "--quiet", "-o", out, "--",
                              str(source)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    trouble, stopped = None, False
    try:
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - started > timeout and not stopped:
                os.kill(child.pid, signal.SIGKILL)
                trouble, stopped = f"did not finish in {timeout} s", True
            try:
                with open(f"/proc/{child.pid}/statm") as f:
                    resident_kb = int(f.read().split()[1]) * PAGE_KB
            except (OSError, ValueError, IndexError):
                resident_kb = 0
            if resident_kb > stop_kb and not stopped:
                os.kill(child.pid, signal.SIGKILL)
                trouble, stopped = f"stopped above {stop_kb >> 10} MB", True
            time.sleep(0.005)
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    peak = usage.ru_maxrss
    if not stopped and child.returncode < 0:
        trouble = f"killed by signal {-child.returncode}"
    elif not stopped and child.returncode not in (0, 1):
        trouble = f"exit status {child.returncode}"
    if trouble is None and peak > limit_kb:
        trouble = f"peak {peak >> 10} MB"
    return peak, trouble


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cli")
    parser.add_argument("paths", nargs="*", type=pathlib.Path)
    parser.add_argument("--committed", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--limit-mb", type=int, default=256)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_intermixed_args()
    limit_kb = args.limit_mb << 10

    # Every input as the file a user would have, under one scratch folder.
    scratch = tempfile.mkdtemp(prefix="pixmill-replay-memory-")
    try:
        files, skipped = [], {}
        folders = [p for p in args.paths if p.is_dir()] if args.paths else default_folders(args.committed)
        singles = [p for p in args.paths if p.is_file()]
        groups = [(target_of_folder(f), inputs_in(f)) for f in folders]
        groups += [(target_of_folder(p.parent), [p]) for p in singles]
        for target, inputs in groups:
            kind = kind_of(target)
            if kind is None:
                skipped[target] = skipped.get(target, 0) + len(inputs)
                continue
            extension, transform = kind
            for path in inputs:
                try:
                    original = path.read_bytes()
                except OSError:
                    continue  # gone meanwhile: a running campaign reduced its corpus
                data = transform(original)
                if data is None:
                    continue
                copy = pathlib.Path(scratch) / f"{len(files)}{'.' + extension if extension else ''}"
                copy.write_bytes(data)
                files.append((path, copy, conversions_of(target, original)))
        for target, count in sorted(skipped.items()):
            print(f"replay-memory: {count} inputs of {target} skipped (no file a user could have)")
        if not files:
            print("replay-memory: no inputs", file=sys.stderr)
            return 1

        work = [(original, copy, fmt, options) for original, copy, runs in files
                for fmt, options in runs]
        troubles, top = [], (0, None, None)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            runs = {pool.submit(run_one, args.cli, copy, fmt, options, scratch, limit_kb,
                                args.timeout):
                    (original, fmt) for original, copy, fmt, options in work}
            for done in concurrent.futures.as_completed(runs):
                original, fmt = runs[done]
                peak, trouble = done.result()
                if peak > top[0]:
                    top = (peak, original, fmt)
                if trouble:
                    troubles.append((str(original), fmt, peak, trouble))
                    print(f"replay-memory: {original} (to {fmt}): {trouble}", flush=True)
        print(f"replay-memory: {len(files)} inputs, {len(work)} conversions; highest peak "
              f"{top[0] >> 10} MB ({top[1]}, to {top[2]}); limit {args.limit_mb} MB")
        if troubles:
            print(f"replay-memory: {len(troubles)} conversions failed the check:")
            for original, fmt, peak, trouble in sorted(troubles):
                measured = "" if trouble.startswith("peak") else f", peak {peak >> 10} MB"
                print(f"  {original} (to {fmt}): {trouble}{measured}")
            return 1
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
