#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need (Debian 12).
# Safe to run again: it only calls apt-get when something is missing.
# With --tests it also installs what only the tests need: real browsers
# (Chromium and Firefox ESR) and node for the extension's own tests, and
# clang with its sanitizer and libFuzzer run times for scripts/fuzz.sh, and
# lintian for scripts/package-check.sh, and poppler-utils for the tests that
# read the scanned PDF.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libxml2-dev libssl-dev openssl libcurl4-openssl-dev
  libp11-kit-dev p11-kit p11-kit-modules softhsm2 opensc libnss3 libnss3-tools
  qt6-base-dev
  libsane-dev libsane1 libcairo2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 xvfb xauth
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(chromium firefox-esr nodejs clang clang-format libclang-rt-14-dev lintian poppler-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
