#!/usr/bin/env bash
# The window's batch job against pixmill-convert -j (one worker per core
# each) on the same 40 photo-like 2000 × 1500 JPEG files, to PNG and to
# JPG. The window's job runs through the real window, offscreen, timed from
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
mkdir -p "$TMPDIR"

/usr/bin/python3 - "$cli" "$window" "$corpus" "$work" "$runs" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time

cli, window, corpus, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
files = sorted(glob.glob(os.path.join(corpus, "photo-*.jpg")))
cores = os.cpu_count() or 1

def fresh(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder

def cli_run(fmt):
    out = fresh("cli-" + fmt)
    start = time.perf_counter()
    subprocess.run([cli, "-f", fmt, "-j", str(cores), "-o", out, *files], check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start

def window_run(fmt):
    out = fresh("window-" + fmt)
    result = subprocess.run([window, fmt, out, *files], check=True, capture_output=True, text=True)
    line = result.stdout.strip()
    if "成功 %d 个, 失败 0 个" % len(files) not in line:
        sys.exit("bench_window: the window's run did not convert every file: " + line)
    return float(line.split()[0].split("=")[1])

print("corpus: %d photo-like JPEG files of 2000x1500, %d cores, medians of %d alternating runs"
      % (len(files), cores, runs))
for fmt in ("png", "jpg"):
    cli_times, window_times = [], []
    for _ in range(runs):  # alternating, so machine load hits both alike
        cli_times.append(cli_run(fmt))
        window_times.append(window_run(fmt))
    c, w = statistics.median(cli_times), statistics.median(window_times)
    same = sum(open(os.path.join(work, "cli-" + fmt, n), "rb").read() ==
               open(os.path.join(work, "window-" + fmt, n), "rb").read()
               for n in os.listdir(os.path.join(work, "cli-" + fmt)))
    print("  JPEG -> %s  pixmill-convert -j %d: %6.2f s (%5.2f files/s)   window job: %6.2f s "
          "(%5.2f files/s)   window/CLI throughput %.2f (target >= 0.90)   identical files %d of %d"
          % (fmt.upper(), cores, c, len(files) / c, w, len(files) / w, c / w, same, len(files)))
PY
rm -rf "$work"
