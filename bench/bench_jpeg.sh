#!/usr/bin/env bash
# JPEG conversion speed on 24 photo-like 3000 × 2000 JPEG files:
#   1. JPEG → JPEG on one core against djpeg | cjpeg (CPU time),
#   2. JPEG → JPEG on every core against ImageMagick's mogrify (wall time),
#   3. JPEG → PNG and JPEG → TIFF throughput.
#   bench/bench_jpeg.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
work="$here/out/jpeg"
corpus="$here/out/jpeg-corpus"
count=24 width=3000 height=2000

for tool in djpeg cjpeg mogrify; do
  command -v "$tool" >/dev/null || { echo "bench_jpeg: $tool is missing (scripts/install-deps.sh bench)"; exit 1; }
done
[ -x "$cli" ] || { echo "bench_jpeg: $cli not built"; exit 1; }

/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus" "$count" "$width" "$height"
mkdir -p "$work"
# Pixel stores of the images being converted live in the temporary folder.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

/usr/bin/python3 - "$cli" "$corpus" "$work" "$count" "$width" "$height" <<'PY'
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

cli, corpus, work = sys.argv[1:4]
count, width, height = map(int, sys.argv[4:7])
files = sorted(glob.glob(os.path.join(corpus, "photo-*.jpg")))
megapixels = count * width * height / 1e6
cores = os.cpu_count() or 1
RUNS = 3


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def measure(make_command, out, runs=RUNS):
    """Median wall and CPU (user + system of every child) seconds over runs."""
    walls, cpus = [], []
    for _ in range(runs):
        command = make_command(fresh(out))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        if result.returncode != 0:
            return None, result.stdout + result.stderr
    return (statistics.median(walls), statistics.median(cpus)), ""


def ours(fmt, jobs, *options):
    return lambda out: [cli, "-f", fmt, "-j", str(jobs), "-o", out, *options, *files]


def djpeg_cjpeg(out):
    loop = 'for f in "$@"; do n=$(basename "$f"); djpeg "$f" | cjpeg -quality 75 -optimize ' \
           '-smooth 0 -outfile "%s/$n"; done' % out
    return ["bash", "-c", loop, "bash", *files]


def mogrify(out):
    return ["mogrify", "-quality", "75", "-path", out, *files]


def line(label, figures):
    wall, cpu = figures
    print("  %-34s wall %6.2f s  cpu %6.2f s  %6.1f MP/s" % (label, wall, cpu, megapixels / wall))


def require(figures, output, label):
    if figures is None:
        print("  %-34s failed:\n%s" % (label, output.strip()[:400]))
        sys.exit(1)
    return figures


print("corpus: %d photo-like JPEG files of %dx%d (%.0f megapixels), medians of %d runs, %d cores"
      % (count, width, height, megapixels, RUNS, cores))

print("1. JPEG -> JPEG, one core, quality 75, optimized, smoothing 0 (CPU time)")
a = require(*measure(ours("jpg", 1, "-q", "75"), os.path.join(work, "ours-1")), "pixmill-convert -j 1")
b = require(*measure(djpeg_cjpeg, os.path.join(work, "djpeg-cjpeg")), "djpeg | cjpeg")
line("pixmill-convert -j 1", a)
line("djpeg | cjpeg", b)
print("  CPU ratio pixmill / djpeg+cjpeg: %.2fx  (target: within 1.15x)" % (a[1] / b[1]))
same = sum(open(os.path.join(work, "ours-1", os.path.basename(f)[:-4] + ".Jpg"), "rb").read() ==
           open(os.path.join(work, "djpeg-cjpeg", os.path.basename(f)), "rb").read() for f in files)
print("  files byte-identical to djpeg | cjpeg output: %d of %d" % (same, len(files)))

print("2. JPEG -> JPEG, every core, quality 75 (wall time)")
c = require(*measure(ours("jpg", cores, "-q", "75"), os.path.join(work, "ours-n")),
            "pixmill-convert -j %d" % cores)
d = require(*measure(mogrify, os.path.join(work, "mogrify")), "mogrify")
line("pixmill-convert -j %d" % cores, c)
line("mogrify -quality 75 -path", d)
print("  wall ratio mogrify / pixmill: %.2fx faster  (target: clearly above 1)" % (d[0] / c[0]))

print("3. JPEG -> PNG and JPEG -> TIFF with pixmill-convert (one run each)")
for fmt in ("png", "tif"):
    for jobs in (1, cores):
        label = "JPEG -> %s -j %d" % (fmt.upper(), jobs)
        figures, output = measure(ours(fmt, jobs), os.path.join(work, "ours-" + fmt), runs=1)
        if figures is None:
            print("  %-34s skipped: the conversion reported failures" % label)
            break
        line(label, figures)
PY
rm -rf "$work"
