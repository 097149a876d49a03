#!/usr/bin/env bash
# What putting every output on the disk before its name costs (a batch's
# work files synced, then renamed, then their folders synced, before their
# lines are printed): 5,000 small JPEG files (SMALL=320x240; 64x48 for the
# hardest case) to JPG, new outputs and outputs replacing the last run's, and
# 70 photo-like 3000 × 2000 JPEG files to JPG and to PNG,
# with pixmill-convert (one worker per core), on the disk that holds
# bench/out (not a tmpfs).
# The same program with its syncs turned into no-ops (a preloaded shim) is
# the reference; BEFORE_CLI=PATH adds another program (an older build, say),
# run as it is and with the shim. The variants take turns run by run; medians of RUNS (7).
# Target: at most 10 %.
# DURABLE_OUT=FOLDER writes the outputs there instead (another file system).
#   bench/bench_durable.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
shim="$build/bench/libno_sync_shim.so"
corpus="$here/out/durable-photos"
work="$here/out/durable"
outputs=${DURABLE_OUT:-$work}
runs=${RUNS:-7}
small=${SMALL:-320x240}
only=${CASES:-}  # "small" or "photos": those cases alone

for file in "$cli" "$shim"; do
  [ -e "$file" ] || { echo "bench_durable: $file not built"; exit 1; }
done
/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus" 70 3000 2000
mkdir -p "$work" "$outputs"
echo "outputs on: $(df --output=source,fstype "$outputs" | tail -1) ($(cd "$outputs" && pwd))"
if [ "$(df --output=fstype "$outputs" | tail -1 | tr -d ' ')" = tmpfs ]; then
  echo "bench_durable: $outputs is on a tmpfs, where a sync costs nothing"; exit 1
fi

/usr/bin/python3 - "$cli" "$shim" "$corpus" "$work" "$outputs" "$runs" "${BEFORE_CLI:-}" "$small" "$only" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time
from PIL import Image

cli, shim, corpus, work, outputs, runs, before, small_size, only = sys.argv[1:10]
runs = int(runs)
width, height = (int(side) for side in small_size.split("x"))
photos = sorted(glob.glob(os.path.join(corpus, "photo-*.jpg")))
assert len(photos) == 70, "the photo corpus"

def small_corpus(count):
    folder = os.path.join(work, "small-%d-%dx%d" % (count, width, height))
    if len(glob.glob(os.path.join(folder, "*.jpg"))) == count:
        return folder
    os.makedirs(folder, exist_ok=True)
    picture = Image.new("RGB", (width, height))
    picture.putdata([(x * 4 % 256, y * 5 % 256, (x * y) % 256) for y in range(height) for x in range(width)])
    for i in range(count):
        picture.save(os.path.join(folder, "s%05d.jpg" % i), quality=80)
    return folder

small = small_corpus(5000)
variants = [("synced", cli, {}), ("syncs as no-ops", cli, {"LD_PRELOAD": shim})]
if before:
    variants += [("other program", before, {}),
                 ("other, syncs as no-ops", before, {"LD_PRELOAD": shim})]

def run(program, env, sources, out, form):
    start = time.perf_counter()
    subprocess.run([program, "-f", form, "-o", out, sources], check=True,
                   stdout=subprocess.DEVNULL, env={**os.environ, **env})
    return time.perf_counter() - start

def settle():
    # What earlier runs left dirty goes to the disk before the clock starts.
    subprocess.run(["sync"], check=True)

cases = [("5,000 %s, new" % small_size, small, "jpg", True),
         ("5,000 %s, replacing" % small_size, small, "jpg", False),
         ("70 photos, new", corpus, "jpg", True), ("70 photos to PNG, new", corpus, "png", True)]
cases = [c for c in cases if not only or (only == "small") == c[1].startswith(small)]
print("median of %d runs, variants in turn; wall seconds" % runs)
print("  %-24s %s  %s" % ("case", "  ".join("%22s" % v[0] for v in variants),
                         "vs no-ops: synced" + (", other" if before else "")))
for label, sources, form, fresh in cases:
    times = {v[0]: [] for v in variants}
    for _ in range(runs):
        for name, program, env in variants:
            out = os.path.join(outputs, "out")
            if fresh:
                shutil.rmtree(out, ignore_errors=True)
            elif not os.path.isdir(out) or len(os.listdir(out)) < 5000:
                shutil.rmtree(out, ignore_errors=True)
                run(program, env, sources, out, form)
            settle()
            times[name].append(run(program, env, sources, out, form))
    medians = {name: statistics.median(t) for name, t in times.items()}
    floor = medians["syncs as no-ops"]
    costs = ["%+.1f %%" % ((medians[name] / floor - 1) * 100) for name in medians if name != "syncs as no-ops"]
    print("  %-24s %s  %s" % (label, "  ".join("%22.3f" % medians[v[0]] for v in variants), ", ".join(costs)))
shutil.rmtree(os.path.join(outputs, "out"), ignore_errors=True)
PY
