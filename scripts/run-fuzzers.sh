#!/usr/bin/env bash
# Runs every libFuzzer target of a build folder for a bounded time each.
# Corpora live in fuzz/corpus/<target>/ (seeds committed, findings kept out of git);
# a dictionary fuzz/<target>.dict is passed when there is one.
set -euo pipefail
build=${1:-build-fuzz}; seconds=${2:-30}
status=0
# Leaks inside system libraries are the same ones the sanitizer suite suppresses.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp}
shopt -s nullglob
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}; name=${name%_fuzz}
  corpus=fuzz/corpus/$name; mkdir -p "$corpus" "$build/fuzz-work/$name"
  echo "== $name: ${seconds}s"
  dict=(); [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  if ! "$bin" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/fuzz-work/$name/" "$build/fuzz-work/$name" "$corpus" \
       > "$build/fuzz-work/$name.log" 2>&1; then
    echo "!! $name found a fault; see $build/fuzz-work/$name.log"; tail -40 "$build/fuzz-work/$name.log"
    status=1
  fi
done
exit $status
