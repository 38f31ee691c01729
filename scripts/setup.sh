#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need (Debian 12).
# Safe to run again: it only calls apt-get when something is missing.
# With --tests it also installs what only the tests need: real browsers
# (Chromium and Firefox ESR) and node for the extension's own tests, clang
# with its sanitizer and libFuzzer run times for scripts/fuzz.sh, debhelper,
# lintian and devscripts (hardening-check) for scripts/package-check.sh,
# poppler-utils for the tests that read the scanned PDF, and pcscd with the
# virtual reader of vsmartcard-vpcd for the tests that put a card of their own
# into a reader. With --windows it installs the cross build's tools instead of
# the test-only ones: mingw-w64, Wine and what scripts/build-windows-deps.sh
# needs to build Debian's source packages.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libxml2-dev libssl-dev openssl libcurl4-openssl-dev
  libp11-kit-dev p11-kit p11-kit-modules softhsm2 opensc libnss3 libnss3-tools libpcsclite-dev
  qt6-base-dev
  scdoc librsvg2-bin
  libsane-dev libsane1 libcairo2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 xvfb xauth
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(chromium firefox-esr nodejs clang clang-format libclang-rt-14-dev debhelper lintian devscripts poppler-utils pcscd vsmartcard-vpcd)
fi
if [ "${1:-}" = "--windows" ]; then
  packages+=(mingw-w64 wine64 autoconf automake libtool dpkg-dev)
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
