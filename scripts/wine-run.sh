#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the emulator that CMake's
# cross build gives ctest and its own build steps. The DLL folders go into
# WINEPATH (a missing DLL shows only as exit code 53), the prefix is a
# private one unless WINEPREFIX says otherwise, and one wineserver is kept
# for the whole run, so that each process starts in hundredths of a second
# instead of seconds.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
wine=/usr/lib/wine/wine64
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/qse-wine-$(id -u)}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The mingw-w64 run time (libstdc++, libgcc, winpthread) and the libraries
# that scripts/build-windows-deps.sh built (QSE_WINDOWS_DEPS, else the
# windows-deps folder of the program's build folder or of build-windows).
deps=${QSE_WINDOWS_DEPS:-}
if [ -z "$deps" ]; then
  for candidate in "$(dirname "$1")/../windows-deps" "$root/build-windows/windows-deps"; do
    if [ -d "$candidate/bin" ]; then
      deps=$(cd "$candidate" && pwd)
      break
    fi
  done
fi
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
thread_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
paths="$gcc_dir;$thread_dir"
[ -n "$deps" ] && paths="$deps/bin;$paths"
export WINEPATH="$paths${WINEPATH:+;$WINEPATH}"
if [ ! -d "$WINEPREFIX" ]; then
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# A persistent server: it stays two minutes after the last process ends.
/usr/lib/wine/wineserver -p120 2>/dev/null || true
exec "$wine" "$@"
