#!/usr/bin/env bash
# Renders every dialog in English, Czech and Slovak to docs/dialogs/<language>/*.png,
# on a private X server (Xvfb). Builds the renderer first when needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/dialogs}"

if [ ! -d "$build" ]; then
  cmake -S "$root" -B "$build" -DQSE_BUILD_BENCH=OFF
fi
cmake --build "$build" -j8 --target qse-render-dialogs
mkdir -p "$out"

# A private temporary folder and home: nothing of the user's is read or written.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" XDG_CACHE_HOME="$scratch/.cache" \
  XDG_RUNTIME_DIR="$scratch/run" TMP="$scratch" TMPDIR="$scratch"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/bin/qse-render-dialogs" "$out"
