#!/usr/bin/env bash
# Sets up, builds and runs the program's main job as a browser would drive it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
QSE_BUILD_BENCH=OFF bash "$root/scripts/build.sh" build
python3 "$root/scripts/demo.py" "$root/build/bin/quiravel-signing-extension"
