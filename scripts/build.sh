#!/usr/bin/env bash
# Configures and builds into a build folder (default: build).
# QSE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer;
# QSE_WERROR=1 makes compiler warnings errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
args=(-DQSE_SANITIZE="${QSE_SANITIZE:-0}" -DQSE_WERROR="${QSE_WERROR:-0}")
[ "${QSE_BUILD_BENCH:-}" = "" ] || args+=(-DQSE_BUILD_BENCH="$QSE_BUILD_BENCH")
cmake -S "$root" -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
