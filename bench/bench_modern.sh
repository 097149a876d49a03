#!/usr/bin/env bash
# WebP, AVIF and JPEG XL writing on every core, 70 photo-like JPEG files
# (1600 × 1200 unless MODERN_WIDTH/MODERN_HEIGHT say otherwise):
#   1. pixmill-convert -j CORES against vips copy, ImageMagick and the
#      libraries' own encoders (cwebp, avifenc, cjxl), the peers one file a
#      process over xargs -P CORES, all at matched settings (WebP quality 75
#      method 4; AVIF quantizer 22 speed 6 4:2:0; JPEG XL distance 2.35
#      effort 7), interleaved runs, medians; the output sizes beside;
#   2. the peak memory of one conversion on one worker.
#   bench/bench_modern.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
work="$here/out/modern"
corpus="$here/out/modern-corpus"
count=${MODERN_COUNT:-70} width=${MODERN_WIDTH:-1600} height=${MODERN_HEIGHT:-1200}

[ -x "$cli" ] || { echo "bench_modern: $cli not built"; exit 1; }
/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus" "$count" "$width" "$height"
mkdir -p "$work"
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
megapixels = len(files) * width * height / 1e6
cores = os.cpu_count() or 1
RUNS = 3
magick = shutil.which("convert-im6.q16") or shutil.which("magick")


def xargs(per_file):
    """One process a file, CORES at once: per_file is a shell line of $1 (the
    source) and $2 (the output folder)."""
    def make(out):
        script = 'f=$1; n=$(basename "$f" .jpg); ' + per_file
        return ["bash", "-c", 'printf "%s\\0" "${@:2}" | xargs -0 -P "$1" -I{} bash -c \'' +
                script.replace("'", "'\\''") + '\' _ {} "' + out + '"', "bash", str(cores), *files]
    return make


def ours(fmt):
    return lambda out: [cli, "-f", fmt, "-j", str(cores), "-o", out, *files]


PEERS = {
    "webp": [
        ("pixmill-convert", ours("webp"), ".Webp"),
        ("vips copy", xargs('vips copy "$f" "$2/$n.webp[Q=75,effort=4]"'), ".webp"),
        ("ImageMagick", xargs(magick + ' "$f" -quality 75 -define webp:method=4 "$2/$n.webp"'), ".webp"),
        ("cwebp", xargs('cwebp -quiet -q 75 -m 4 "$f" -o "$2/$n.webp"'), ".webp"),
    ],
    "avif": [
        ("pixmill-convert", ours("avif"), ".Avif"),
        ("vips copy", xargs('vips copy "$f" "$2/$n.avif[Q=65,effort=4,compression=av1,subsample-mode=on]"'),
         ".avif"),
        ("ImageMagick", xargs(magick + ' "$f" -quality 65 "$2/$n.avif"'), ".avif"),
        ("avifenc", xargs('avifenc -j 1 -c aom -y 420 --min 22 --max 22 -s 6 "$f" "$2/$n.avif" >/dev/null'),
         ".avif"),
    ],
    "jxl": [
        ("pixmill-convert", ours("jxl"), ".Jxl"),
        ("vips copy", xargs('vips copy "$f" "$2/$n.jxl[distance=2.35,effort=7]"'), ".jxl"),
        ("cjxl", xargs('cjxl --quiet --lossless_jpeg=0 -d 2.35 -e 7 --num_threads=0 "$f" "$2/$n.jxl" '
                       '2>/dev/null'), ".jxl"),
    ],
}


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def run_once(make, out):
    command = make(fresh(out))
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - start, result.returncode == 0


def output_bytes(out, ext):
    names = [f for f in os.listdir(out) if f.endswith(ext)]
    return len(names), sum(os.path.getsize(os.path.join(out, f)) for f in names)


print("corpus: %d photo-like JPEG files of %dx%d (%.0f megapixels), interleaved medians of %d runs, "
      "%d cores" % (len(files), width, height, megapixels, RUNS, cores))
print("1. every core; throughput, output size against ours")
for fmt, peers in PEERS.items():
    peers = [p for p in peers if p[0] != "vips copy" or shutil.which("vips")]
    peers = [p for p in peers if p[0] != "ImageMagick" or magick]
    walls = {name: [] for name, _, _ in peers}
    ok = {name: True for name, _, _ in peers}
    for _ in range(RUNS):  # interleaved: one run of each, then again
        for name, make, _ in peers:
            wall, good = run_once(make, os.path.join(work, fmt, name.replace(" ", "-")))
            walls[name].append(wall)
            ok[name] = ok[name] and good
    ours_wall = statistics.median(walls["pixmill-convert"])
    _, ours_size = output_bytes(os.path.join(work, fmt, "pixmill-convert"), peers[0][2])
    print("  %s" % fmt.upper())
    for name, _, ext in peers:
        wall = statistics.median(walls[name])
        made, size = output_bytes(os.path.join(work, fmt, name.replace(" ", "-")), ext)
        note = "" if ok[name] and made == len(files) else "  (%d of %d written)" % (made, len(files))
        print("    %-16s wall %7.2f s  %6.1f MP/s  %5.2fx ours' time  size %6.1f MB (%+.0f %%)%s"
              % (name, wall, megapixels / wall, wall / ours_wall, size / 1e6,
                 100.0 * (size - ours_size) / ours_size if ours_size else 0, note))

print("2. peak memory of one worker (one photo, -j 1)")
for fmt in PEERS:
    out = fresh(os.path.join(work, fmt, "one"))
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", os.path.join(out, "rss"), cli, "-f", fmt, "-j", "1",
                    "-o", out, files[0]], check=True, stdout=subprocess.DEVNULL)
    print("    %-5s %6.0f MB max RSS" % (fmt, int(open(os.path.join(out, "rss")).read().split()[-1]) / 1024))
PY
rm -rf "$work"
