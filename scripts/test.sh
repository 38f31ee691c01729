#!/usr/bin/env bash
# Sets up, builds and runs every test. Optional argument: the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
bash "$root/scripts/setup.sh" --tests
bash "$root/scripts/build.sh" "$dir"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" --timeout 600
