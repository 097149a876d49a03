#!/usr/bin/env bash
# The window's batch job against pixmill-convert -j (one worker per core
# each) on the same files: 40 photo-like 2000 × 1500 JPEG files to PNG and
# to JPG, and 1,000 and 5,000 small JPEG files to JPG, where the window's
# own cost per file shows; then the time to list a folder of 10,000 files. The window's job runs through the real window, offscreen, timed from
# the click to the end of the run. Target: at least 0.9 × the CLI's
# throughput.
#   bench/bench_window.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
window="$build/bench/window_job_bench"
corpus="$here/out/window-corpus"
work="$here/out/window"
count=40 width=2000 height=1500 runs=${RUNS:-5}

for program in "$cli" "$window"; do
  [ -x "$program" ] || { echo "bench_window: $program not built (configure with PIXMILL_BUILD_APP=ON)"; exit 1; }
done
/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus" "$count" "$width" "$height"
mkdir -p "$work"
export TMPDIR="$work/tmp"
# The window keeps its settings here, not in the user's, and starts from the defaults.
export XDG_CONFIG_HOME="$work/config"
rm -rf "$XDG_CONFIG_HOME"
mkdir -p "$TMPDIR"

/usr/bin/python3 - "$cli" "$window" "$corpus" "$work" "$runs" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time
from PIL import Image

cli, window, corpus, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
photos = sorted(glob.glob(os.path.join(corpus, "photo-*.jpg")))
cores = os.cpu_count() or 1

def fresh(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder

def small_corpus(count):
    """count small JPEG files (64 x 48), where the window's own cost shows."""
    folder = os.path.join(work, "small-%d" % count)
    if len(glob.glob(os.path.join(folder, "*.jpg"))) == count:
        return folder
    os.makedirs(folder, exist_ok=True)
    picture = Image.new("RGB", (64, 48))
    picture.putdata([(x * 4, y * 5, (x * y) % 256) for y in range(48) for x in range(64)])
    for i in range(count):
        picture.save(os.path.join(folder, "s%05d.jpg" % i), quality=80)
    return folder

def cli_run(fmt, files):
    out = fresh("cli-" + fmt)
    start = time.perf_counter()
    subprocess.run([cli, "-f", fmt, "-j", str(cores), "-o", out, *files], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

def window_run(fmt, paths, expected):
    """The window's listing and run times for paths (files or folders)."""
    out = fresh("window-" + fmt)
    result = subprocess.run([window, fmt, out, *paths], check=True, capture_output=True, text=True)
    line = result.stdout.strip()
    if "成功 %d 个, 失败 0 个" % expected not in line:
        sys.exit("bench_window: the window's run did not convert every file: " + line)
    fields = dict(f.split("=", 1) for f in line.split()[:3])
    return float(fields["list"]), float(fields["wall"])

def compare(label, fmt, files, window_paths):
    cli_times, window_times, list_times = [], [], []
    for _ in range(runs):  # alternating, so machine load hits both alike
        cli_times.append(cli_run(fmt, files))
        listed, wall = window_run(fmt, window_paths, len(files))
        window_times.append(wall)
        list_times.append(listed)
    c, w = statistics.median(cli_times), statistics.median(window_times)
    same = sum(open(os.path.join(work, "cli-" + fmt, n), "rb").read() ==
               open(os.path.join(work, "window-" + fmt, n), "rb").read()
               for n in os.listdir(os.path.join(work, "cli-" + fmt)))
    print("  %-22s pixmill-convert -j %d: %6.2f s (%7.1f files/s)   window job: %6.2f s "
          "(%7.1f files/s), listed in %.3f s   window/CLI throughput %.2f (target >= 0.90)   "
          "identical files %d of %d"
          % (label, cores, c, len(files) / c, w, len(files) / w, statistics.median(list_times),
             c / w, same, len(files)))

print("%d cores, medians of %d alternating runs; the window runs offscreen, timed from the click "
      "to the end of the run" % (cores, runs))
for fmt in ("png", "jpg"):
    compare("%d photos -> %s" % (len(photos), fmt.upper()), fmt, photos, photos)
for count in (1000, 5000):
    folder = small_corpus(count)
    files = sorted(glob.glob(os.path.join(folder, "*.jpg")))
    compare("%d small JPEG -> JPG" % count, "jpg", files, [folder])

# Listing alone: a folder of 10,000 files dropped on the window.
folder = small_corpus(10000)
listed = []
for _ in range(runs):
    out = fresh("window-list")
    result = subprocess.run([window, "list", out, folder], check=True, capture_output=True,
                            text=True)
    fields = dict(f.split("=", 1) for f in result.stdout.split())
    if int(fields["items"]) != 10000:
        sys.exit("bench_window: listed %s of 10000 files" % fields["items"])
    listed.append(float(fields["list"]))
print("  listing a folder of 10000 files: %.3f s (median)" % statistics.median(listed))
PY
rm -rf "$work"
