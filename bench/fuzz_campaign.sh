#!/usr/bin/env bash
# Long fuzzing campaigns over the fuzz targets of the sanitizer build.
#
#   bench/fuzz_campaign.sh [seconds-per-target] [target...]
#
# Runs each named target (all of them when none is named; names as in
# fuzz/<name>_fuzzer.cpp) for the given time (default 3600 s), one after the
# other, with as many workers as there are cores. The corpus grows in
# build/fuzz-campaign/<target>/ across campaigns; crashing inputs land in
# build/fuzz-campaign/crashes/. With SEEDS=1, what a campaign found is
# minimised into fuzz/corpus/<target>/ so the short CTest runs start from it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
shift || true

bash scripts/build.sh asan
fuzz_dir=build/asan/fuzz
if ! ls "$fuzz_dir"/fuzz_* >/dev/null 2>&1; then
  echo "no fuzz targets were built (they need clang)" >&2
  exit 1
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$fuzz_dir"/fuzz_*; do targets+=("${exe##*/fuzz_}"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
campaign=build/fuzz-campaign
mkdir -p "$campaign/crashes"
workers=$(nproc)
status=0
for target in "${targets[@]}"; do
  exe="$fuzz_dir/fuzz_$target"
  [ -x "$exe" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
  mkdir -p "$campaign/$target"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "== $target: $seconds s, $workers workers"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -fork="$workers" -ignore_crashes=1 -artifact_prefix="$campaign/crashes/$target-" "${dict[@]}" \
         "$campaign/$target" "fuzz/corpus/$target" || status=1
  if [ "${SEEDS:-0}" = 1 ]; then
    "$exe" -merge=1 "fuzz/corpus/$target" "$campaign/$target" >/dev/null 2>&1 || status=1
  fi
done
if ls "$campaign/crashes/"* >/dev/null 2>&1; then
  echo "crashing inputs:"; ls -1 "$campaign/crashes/"
  status=1
fi
exit $status
