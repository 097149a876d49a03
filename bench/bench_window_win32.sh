#!/usr/bin/env bash
# The Win32 window's batch job under Wine against pixmill-convert.exe -j (one
# worker per core each) on the same files: 1,000 and 5,000 small JPEG files
# to JPG, where the window's own cost per file shows; then the time to list
# a folder of 10,000 files. The window runs shown on a private virtual X
# server, timed from the click on 格式转换 to the end of the run; the CLI is
# timed as a whole program start to end, as a user runs it. Target: at
# least 0.9 × the CLI's throughput. The CLI is also timed with --quiet, which
# under Wine saves it much of its time.
#   bench/bench_window_win32.sh WINDOWS_BUILD_DIR   (make bench-windows)
# RUNS=N sets the alternating repeats (5).
set -euo pipefail
windows=$(cd "${1:-build-windows}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../scripts" && pwd)
build="$windows/pixmill"
cli="$build/cli/pixmill-convert.exe"
window="$build/bench/win32_window_job_bench.exe"
# A prefix of its own: the end of a GUI run ends every program of its prefix.
wine_dir="$windows/wine-bench"
work="$here/out/window-win32"
runs=${RUNS:-5}

[ -f "$build/CMakeCache.txt" ] || { echo "bench_window_win32: configure $build first (make windows)"; exit 1; }
# Configured again, so a build made before the benchmark existed learns of it.
cmake "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target pixmill-convert win32_window_job_bench >/dev/null

# shellcheck source=../scripts/wine-gui-lib.sh
. "$scripts/wine-gui-lib.sh"
mkdir -p "$work"
xwork=$(mktemp -d)
trap 'wine_gui_stop "$wine_dir"; rm -rf "$xwork" "$work"' EXIT
wine_gui_init "$wine_dir"
xvfb_start "$xwork"
# One server for every program of the run, so none pays for a server start.
WINEPREFIX="$wine_dir/prefix" wineserver -p 2>/dev/null || true  # one may be running already

/usr/bin/python3 - "$scripts/wine-run.sh" "$wine_dir" "$cli" "$window" "$work" "$runs" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time
from PIL import Image

wine_run, wine_dir, cli, window, work, runs = sys.argv[1:6] + [int(sys.argv[6])]
cores = os.cpu_count() or 1

def windows_path(path):
    return "Z:" + path.replace("/", "\\")

def wine(*arguments, **options):
    return subprocess.run([wine_run, wine_dir, *arguments], check=True, **options)

# Runs that ended with a failure status after doing all their work: counted
# and shown, not hidden, but they do not stop the measurement.
failed_ends = {"cli": 0, "window": 0}

# pixmill-convert.exe has been seen to hang at its end under Wine; a run
# still going after this long is ended and counted.
hang_seconds = 600

def wine_counted(who, *arguments, **options):
    try:
        result = subprocess.run([wine_run, wine_dir, *arguments], timeout=hang_seconds, **options)
    except subprocess.TimeoutExpired:
        failed_ends[who] += 1
        print("    (%s still running after %d s, ended)" % (who, hang_seconds), flush=True)
        return subprocess.CompletedProcess(arguments, -1, "", "")
    if result.returncode != 0:
        failed_ends[who] += 1
        print("    (%s ended with status %d%s)" % (who, result.returncode,
              (": " + result.stderr.strip()[:200]) if isinstance(result.stderr, str) else ""),
              flush=True)
    return result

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

def cli_run(listing, count, *extra):
    """The CLI on the files of `listing` (one Windows path a line): a command
    line of 5,000 paths is longer than Windows allows."""
    out = fresh("cli")
    start = time.perf_counter()
    wine_counted("cli", cli, *extra, "-f", "jpg", "-j", str(cores), "-o", windows_path(out),
                 "--files-from", windows_path(listing), stdout=subprocess.DEVNULL,
                 stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if len(os.listdir(out)) != count:
        sys.exit("bench_window_win32: the CLI wrote %d of %d files" % (len(os.listdir(out)), count))
    return seconds

def window_run(mode, folder):
    """The window's output of one run on `folder` as a dict of its fields."""
    out = fresh("window")
    line = wine_counted("window", window, mode, windows_path(out), windows_path(folder),
                        capture_output=True, text=True).stdout.strip()
    if not line.startswith("list="):
        sys.exit("bench_window_win32: the window printed no result")
    fields = dict(f.split("=", 1) for f in line.split()[:3])
    fields["summary"] = " ".join(line.split()[3:])
    return fields

def wine_start():
    """What starting a program under Wine costs, part of every CLI time."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        wine(cli, "--version", stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def compare(count):
    folder = small_corpus(count)
    files = sorted(glob.glob(os.path.join(folder, "*.jpg")))
    listing = os.path.join(work, "list-%d.txt" % count)
    with open(listing, "w", newline="\r\n") as out:
        out.writelines(windows_path(f) + "\n" for f in files)
    cli_times, quiet_times, window_times, list_times = [], [], [], []
    for _ in range(runs):  # alternating, so machine load hits all alike
        cli_times.append(cli_run(listing, count))
        # Without a status line a file: under Wine each line's write and
        # flush cost the CLI's workers much of their time.
        quiet_times.append(cli_run(listing, count, "--quiet"))
        fields = window_run("jpg", folder)
        if "成功 %d 个, 失败 0 个" % count not in fields["summary"]:
            sys.exit("bench_window_win32: the window's run did not convert every file: %s" % fields)
        window_times.append(float(fields["wall"]))
        list_times.append(float(fields["list"]))
    c, w = statistics.median(cli_times), statistics.median(window_times)
    names = os.listdir(os.path.join(work, "cli"))
    same = sum(open(os.path.join(work, "cli", n), "rb").read() ==
               open(os.path.join(work, "window", n), "rb").read() for n in names)
    print("  %5d small JPEG -> JPG   pixmill-convert.exe -j %d: %6.2f s (%7.1f files/s)   "
          "window job: %6.2f s (%7.1f files/s), listed in %.3f s   window/CLI throughput %.2f "
          "(target >= 0.90)   identical files %d of %d"
          % (count, cores, c, count / c, w, count / w, statistics.median(list_times), c / w,
             same, count))
    q = statistics.median(quiet_times)
    print("  %5d small JPEG -> JPG   pixmill-convert.exe -j %d --quiet: %6.2f s (%7.1f files/s)   "
          "window/CLI throughput %.2f" % (count, cores, q, count / q, q / w))

print("%d cores, Wine %s, medians of %d alternating runs; the window is shown on a virtual X "
      "server and timed from the click to the end of the run, the CLI as a whole program"
      % (cores, subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip(),
         runs))
print("  starting a program under Wine (pixmill-convert.exe --version): %.3f s (median)"
      % wine_start())
for count in (1000, 5000):
    compare(count)

# Listing alone: a folder of 10,000 files named on the window's command line.
folder = small_corpus(10000)
listed = []
for _ in range(runs):
    fields = window_run("list", folder)
    if int(fields["items"]) != 10000:
        sys.exit("bench_window_win32: listed %s of 10000 files" % fields["items"])
    listed.append(float(fields["list"]))
print("  listing a folder of 10000 files: %.3f s (median)" % statistics.median(listed))
print("  runs that failed or hung at their end after all their work: CLI %d, window %d"
      % (failed_ends["cli"], failed_ends["window"]))
PY
