#!/usr/bin/env bash
# Runs the README's GNU parallel example as written, on a folder of photos
# with one broken file: the shard holding it fails with its status line, and
# after the file is fixed the example's retry converts it.
#   tests/install/parallel_example.sh SOURCE_DIR PIXMILL_CONVERT
set -euo pipefail
source_dir=$(realpath "$1")
convert=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "parallel example: $*" >&2; exit 1; }

# The example's two parts: up to the comment that says to fix things, and after.
block=$(awk '/^<!-- parallel-example -->$/ { want = 1; next }
             want && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$source_dir/README.md")
[ -n "$block" ] || fail "no example in README.md"
first=$(sed '/^# After fixing/,$d' <<<"$block")
retry=$(sed '1,/^# After fixing/d' <<<"$block")
[ -n "$first" ] && [ -n "$retry" ] || fail "the example has no retry part"

mkdir -p "$scratch/bin" "$scratch/photos/a" "$scratch/photos/b"
ln -s "$convert" "$scratch/bin/pixmill-convert"
sample="$source_dir/tests/install/photo-32x24.jpg"
for i in $(seq 1 230); do
  cp "$sample" "$scratch/photos/$([ $((i % 2)) = 0 ] && echo a || echo b)/p$i.JPG"
done
printf '\000\023not a picture' >"$scratch/photos/a/p100.JPG"

cd "$scratch"
export HOME="$scratch" PATH="$scratch/bin:$PATH"
status=0
bash -euo pipefail -c "$first" || status=$?
[ "$status" = 1 ] || fail "parallel exited with $status, not 1 (one shard failed)"
[ "$(ls shard.???? | wc -l)" = 3 ] || fail "not three shards"
[ "$(cat shard.????.status | wc -l)" = 230 ] || fail "not one status line per photo"
failed=$(grep -hv '^Converted ' shard.????.status)
[ "$failed" = "SourceUnreadable photos/a/p100.JPG png/p100.Png: not an image" ] || fail "failure lines: $failed"
[ "$(ls png | wc -l)" = 229 ] || fail "not 229 outputs"

cp "$sample" photos/a/p100.JPG
bash -euo pipefail -c "$retry" || fail "the retry failed"
[ "$(ls png | wc -l)" = 230 ] || fail "the retry did not convert the fixed photo"
! grep -hv '^Converted ' shard.????.status || fail "failures left after the retry"
[ "$(identify -format '%m %wx%h' png/p100.Png)" = "PNG 32x24" ] || fail "p100.Png is not the photo"
echo "parallel example: ok"
