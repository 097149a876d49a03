#!/usr/bin/env bash
# HEIC → JPG of 40 phone-size (4032 × 3024) pictures on every core:
# pixmill-convert against `vips copy` and ImageMagick's convert on the same
# files (each through its own libheif), run in turn round after round, with
# medians. Then where our time goes: the same files to BMP (decode and a
# plain write), and the JPG → JPG of the same pictures (the JPEG half).
#   bench/bench_heic.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
work="$here/out/heic"
corpus="$here/out/heic-corpus"
count=40 width=4032 height=3024
rounds=${ROUNDS:-5}

for tool in heif-enc vips convert xargs; do
  command -v "$tool" >/dev/null || { echo "bench_heic: $tool is missing (scripts/install-deps.sh bench)"; exit 1; }
done
[ -x "$cli" ] || { echo "bench_heic: $cli not built"; exit 1; }

/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus/jpeg" "$count" "$width" "$height"
mkdir -p "$corpus/heic"
# As a phone saves them: HEVC at a middling quality, 4:2:0.
for f in "$corpus"/jpeg/photo-*.jpg; do
  out="$corpus/heic/$(basename "${f%.jpg}").heic"
  [ -f "$out" ] || echo "$f $out"
done | xargs -r -n 2 -P "$(nproc)" sh -c 'heif-enc -q 50 "$0" -o "$1" >/dev/null'
mkdir -p "$work"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

/usr/bin/python3 - "$cli" "$corpus" "$work" "$rounds" <<'PY'
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

cli, corpus, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
heic = sorted(glob.glob(os.path.join(corpus, "heic", "photo-*.heic")))
jpeg = sorted(glob.glob(os.path.join(corpus, "jpeg", "photo-*.jpg")))
cores = os.cpu_count() or 1


def fresh(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def each(tool_line):
    """A shell loop over the files, `cores` at a time, as a peer would run."""
    return lambda out: ["bash", "-c",
                        'printf "%s\\n" "$@" | xargs -P ' + str(cores) + ' -I{} sh -c \'' +
                        tool_line.replace("OUT", out) + '\'', "bash", *heic]


CASES = {
    "pixmill-convert": lambda out: [cli, "-f", "jpg", "-q", "75", "-o", out, *heic],
    "vips copy": each('vips copy "{}" "OUT/$(basename "{}" .heic).jpg[Q=75]"'),
    "ImageMagick convert": each('convert "{}" -quality 75 "OUT/$(basename "{}" .heic).jpg"'),
}
DETAIL = {
    "pixmill HEIC -> BMP": lambda out: [cli, "-f", "bmp", "-o", out, *heic],
    "pixmill JPG -> JPG (same pictures)": lambda out: [cli, "-f", "jpg", "-q", "75", "-o", out, *jpeg],
}

times = {name: [] for name in list(CASES) + list(DETAIL)}
for _ in range(rounds):
    for name, make in list(CASES.items()) + list(DETAIL.items()):
        out = fresh("run")
        start = time.perf_counter()
        result = subprocess.run(make(out), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        made = len(os.listdir(out))
        if result.returncode != 0 or made != len(heic):
            sys.exit(f"{name} failed ({made} outputs): {result.stdout[-500:]}{result.stderr[-500:]}")
        times[name].append(elapsed)

megapixels = len(heic) * 4032 * 3024 / 1e6
print(f"HEIC -> JPG, {len(heic)} pictures of 4032 x 3024, {cores} cores, {rounds} rounds in turn")
print(f"{'':38} {'median s':>9} {'min s':>7} {'MP/s':>7}")
for name, runs in times.items():
    median = statistics.median(runs)
    print(f"{name:38} {median:9.2f} {min(runs):7.2f} {megapixels / median:7.0f}")
PY
