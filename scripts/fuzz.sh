#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all at once, each for
# QSE_FUZZ_SECONDS (default 60). A crash, a leak, an input that stalls a
# target (10 s) or one that takes more than 2 GiB fails the run; the input
# that did it is kept under BUILD/fuzz/artifacts and its log printed.
# QSE_WERROR=1 makes compiler warnings errors.
# Optional argument: the build folder (default build-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
seconds=${QSE_FUZZ_SECONDS:-60}

bash "$root/scripts/setup.sh" --tests
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DQSE_BUILD_FUZZ=ON -DQSE_SANITIZE=ON \
  -DQSE_WERROR="${QSE_WERROR:-0}" -DQSE_BUILD_TESTS=OFF -DQSE_BUILD_BENCH=OFF -DQSE_BUILD_UI=OFF >/dev/null
targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
declare -A pids
for t in "${targets[@]}"; do
  corpus="$dir/fuzz/corpus/$t"
  artifacts="$dir/fuzz/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  # Seeds kept in the source tree, if any, start the corpus.
  [ -d "$root/fuzz/corpus/$t" ] && cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  "$dir/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$dir/fuzz/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $t: ${seconds} s, $runs inputs, no finding"
  else
    failed+=("$t")
    echo "fuzz $t: FOUND A FAULT (input kept in $dir/fuzz/artifacts/$t)"
    tail -n 60 "$dir/fuzz/$t.log"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
