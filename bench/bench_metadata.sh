#!/usr/bin/env bash
# What keeping metadata costs: JPEG → JPEG of photos that carry EXIF
# (camera, date, location, author), XMP and an Adobe RGB profile, against
# the same photos stripped of all of it, on one core (CPU time, median of
# several runs), then the same in one process (bench/metadata_cost.cpp).
#   bench/bench_metadata.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/pixmill-convert"
work="$here/out/metadata"
count=${COUNT:-12} width=3000 height=2000 runs=${RUNS:-7}
profile=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc

for tool in exiftool; do
  command -v "$tool" >/dev/null || { echo "bench_metadata: $tool is missing (scripts/install-deps.sh test)"; exit 1; }
done
[ -f "$profile" ] || { echo "bench_metadata: $profile is missing (icc-profiles-free)"; exit 1; }
[ -x "$cli" ] || { echo "bench_metadata: $cli not built"; exit 1; }

corpus="$work/corpus"
/usr/bin/python3 "$here/make_photo_corpus.py" "$corpus" "$count" "$width" "$height"
rm -rf "$work/tagged" "$work/stripped" "$work/tmp"
mkdir -p "$work/tagged" "$work/stripped" "$work/tmp"
cp "$corpus"/photo-*.jpg "$work/tagged/"
cp "$corpus"/photo-*.jpg "$work/stripped/"
exiftool -q -q -overwrite_original -all= "$work/stripped" "$work/tagged"
exiftool -q -q -overwrite_original -n "-ICC_Profile<=$profile" -Orientation=1 \
  "-Make=Bench Camera" -Model=B-1 "-DateTimeOriginal=2024:05:06 07:08:09" \
  -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E \
  "-Artist=Ann Example" "-Copyright=(c) Ann Example" "-XMP-dc:Creator=Ann Example" \
  "$work/tagged"
export TMPDIR="$work/tmp"

/usr/bin/python3 - "$cli" "$work" "$runs" <<'PY'
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys

cli, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])


def cpu_seconds(folder):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    files = sorted(glob.glob(os.path.join(work, folder, "photo-*.jpg")))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([cli, "-f", "jpg", "-q", "90", "-j", "1", "--quiet", "-o", out, *files],
                   check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


# Interleaved, so that a change in the machine's load touches both alike.
tagged, stripped = [], []
for _ in range(runs):
    stripped.append(cpu_seconds("stripped"))
    tagged.append(cpu_seconds("tagged"))
s, t = statistics.median(stripped), statistics.median(tagged)
print("JPEG -> JPEG, %d photos of 3000 x 2000, one core, median of %d runs (CPU seconds)"
      % (len(glob.glob(os.path.join(work, "tagged", "photo-*.jpg"))), runs))
print("  stripped sources:                  %.3f" % s)
print("  EXIF + XMP + ICC profile kept:     %.3f" % t)
print("  cost of keeping them:              %+.2f %%" % (100.0 * (t - s) / s))
PY

# The same in one process, where the fastest of many turns is the figure.
"$build/bench/metadata_cost" "$work/tagged/photo-00.jpg" "$work/stripped/photo-00.jpg" \
  "$work/out" "${ROUNDS:-40}"
