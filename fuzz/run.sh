#!/usr/bin/env bash
# Runs the fuzz targets of a build, several at once (at most JOBS, default
# the number of cores), each SECONDS long, with the limits OSS-Fuzz uses.
#   fuzz/run.sh smoke BUILD_DIR SECONDS     from the seeds, in a scratch folder;
#                                           any finding is copied to
#                                           fuzz/crashers/<target>/ and fails
#   fuzz/run.sh campaign BUILD_DIR SECONDS  each target grows its own corpus in
#                                           fuzz/corpus-run/<target>/ (kept out
#                                           of git); findings and the log stay
#                                           there, a summary is printed
# FUZZ_SCRATCH (default /dev/shm) is where runs keep their scratch files.
# FUZZ_TARGETS (a shell pattern, extglob allowed, default *) picks targets by
# name, e.g. 'read_*' or '@(write_*|load_*)'.
set -euo pipefail
mode=$1
build=$(realpath "$2")
seconds=$3
jobs=${JOBS:-$(nproc)}
pattern=${FUZZ_TARGETS:-*}
here=$(cd "$(dirname "$0")" && pwd)
# Leaks of the codec libraries' own that are known and reported upstream.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

case "$mode" in
  smoke) work=$(mktemp -d); trap 'rm -rf "$work"' EXIT ;;
  campaign) work="$here/corpus-run" ;;
  *) echo "fuzz/run.sh: mode is smoke or campaign" >&2; exit 2 ;;
esac

shopt -s nullglob extglob
targets=()
for t in "$build"/fuzz/*_fuzzer; do
  # shellcheck disable=SC2053
  [[ $(basename "$t") == $pattern ]] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/fuzz matching '$pattern'" >&2
  exit 1
fi

# One target's run; its log and findings stay in $work/<name>/.
run_one() {
  local target=$1 name dir seeds flags=()
  name=$(basename "$target")
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  rm -f "$dir/failed"
  # Scratch files (inputs, outputs, pixel stores) go to a folder of their
  # own, never into the corpus; in memory where there is a tmpfs, as making
  # and removing large stores on disk would slow every run.
  local scratch
  scratch=$(mktemp -d "${FUZZ_SCRATCH:-/dev/shm}/pixmill-fuzz-XXXXXX" 2>/dev/null) ||
    scratch=$(mktemp -d "$dir/scratch-XXXXXX")
  mapfile -t seeds < "$build/fuzz/$name.seeds"
  [ -f "$build/fuzz/$name.options" ] && read -r -a flags < "$build/fuzz/$name.options"
  [ -f "$build/fuzz/$name.dict" ] && flags+=("-dict=$build/fuzz/$name.dict")
  : > "$dir/log"
  # A campaign goes on after a finding, from the corpus grown so far, until
  # its time is up (or it has stopped ten times); a smoke run stops.
  local end=$(($(date +%s) + seconds)) left=$seconds stops=0
  while [ "$left" -gt 0 ]; do
    # The first folder receives what the run finds; the seeds are only read.
    if TMPDIR="$scratch" nice -n "${NICE:-0}" "$target" -max_total_time="$left" \
        -rss_limit_mb=2560 -timeout=25 -print_final_stats=1 "${flags[@]}" \
        -artifact_prefix="$dir/findings/" "$dir/corpus" "${seeds[@]}" >> "$dir/log" 2>&1; then
      break
    fi
    touch "$dir/failed"
    stops=$((stops + 1))
    [ "$mode" = smoke ] || [ "$stops" -ge 10 ] && break
    left=$((end - $(date +%s)))
  done
  rm -rf "$scratch"
}

# Prints one line per target: executions, coverage, corpus size, findings.
summary() {
  local target name dir log
  printf '%-22s %10s %6s %6s %7s %6s  %s\n' target execs cov ft corpus secs findings
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    dir="$work/$name"
    log="$dir/log"
    local last execs cov ft corp found
    # Coverage and corpus size as libFuzzer's last status line gives them.
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    execs=$(awk '/^stat::number_of_executed_units:/ {n += $2} END {print n}' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<< "$last")
    found=$(find "$dir/findings" -type f -printf '%f ' 2>/dev/null)
    printf '%-22s %10s %6s %6s %7s %6s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
      "${corp:-?}" "$seconds" "${found:-none}"
  done
}

echo "fuzz $mode: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  [ -f "$work/$(basename "$target")/failed" ] && failed+=("$(basename "$target")")
done

summary
[ ${#failed[@]} -eq 0 ] && exit 0
for name in "${failed[@]}"; do
  echo "fuzz: $name stopped on a finding; the end of its log:"
  grep -v '^#[0-9]' "$work/$name/log" | tail -n 30
  if [ "$mode" = smoke ]; then
    mkdir -p "$here/crashers/$name"
    for f in "$work/$name/findings"/*; do
      cp "$f" "$here/crashers/$name/" && echo "kept $(basename "$f") in fuzz/crashers/$name/"
    done
  fi
done
exit 1
