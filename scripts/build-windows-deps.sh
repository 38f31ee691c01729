#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build with mingw-w64 from
# Debian's own source packages: OpenSSL, libxml2, libcurl (OpenSSL backend)
# and GoogleTest, into BUILD_DIR/windows-deps (DLLs in bin/, import
# libraries in lib/, CMake and pkg-config files). The PKCS#11 header comes
# from the machine's libp11-kit-dev. A prefix that is already complete is
# left as it is, no file touched. docs/windows-build.md says why each step
# is there.
#   scripts/build-windows-deps.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
mkdir -p "$1"
build=$(cd "$1" && pwd)
prefix=$build/windows-deps
work=$build/windows-deps-work
stamp=$prefix/.complete
# What a complete prefix holds; the stamp is written last.
expected=(
  bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll bin/libxml2.dll bin/libcurl-4.dll
  lib/libgtest.a lib/libgmock.a include/p11-kit/pkcs11.h
)
complete=1
[ -f "$stamp" ] || complete=0
for f in "${expected[@]}"; do [ -e "$prefix/$f" ] || complete=0; done
if [ $complete -eq 1 ]; then
  echo "Windows libraries already built in $prefix"
  exit 0
fi

triplet=x86_64-w64-mingw32
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
jobs=$(nproc)
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include/p11-kit"

# Debian's source packages through a private apt folder: the machine's own
# apt configuration and lists stay as they are.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get -qq "${apt_options[@]}" update
mkdir -p "$work/src"
(cd "$work/src" && apt-get -qq "${apt_options[@]}" source --download-only openssl libxml2 curl googletest >/dev/null)
for dsc in "$work"/src/*.dsc; do
  name=$(basename "$dsc" .dsc)
  name=${name%%_*}
  # apt checked the files against the signed index; unpacking applies
  # Debian's patches.
  (cd "$work/src" && dpkg-source --no-check -x "$dsc" "$name" >/dev/null)
done

# The p11-kit source package cannot be fetched here, and only its header is
# needed; that header handles the structure packing of Windows itself.
cp /usr/include/p11-kit-1/p11-kit/pkcs11.h "$prefix/include/p11-kit/"

log() { echo "[windows-deps] $*"; }

build_openssl() {
  cd "$work/src/openssl"
  ./Configure mingw64 --cross-compile-prefix=$triplet- --prefix="$prefix" --libdir=lib \
    shared no-tests no-docs no-apps -Wl,--as-needed >"$work/openssl.log" 2>&1 ||
    ./Configure mingw64 --cross-compile-prefix=$triplet- --prefix="$prefix" --libdir=lib \
      shared no-tests >"$work/openssl.log" 2>&1
  make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1
  make install_dev install_runtime_libs >>"$work/openssl.log" 2>&1
  touch "$work/openssl.done"
}

build_libxml2() {
  # No iconv on Windows here: UTF-8, UTF-16 and Latin-1 documents are read,
  # documents in other encodings (windows-1252 among them) are refused.
  cmake -S "$work/src/libxml2" -B "$work/libxml2-build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DBUILD_SHARED_LIBS=ON \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_LEGACY=OFF -DLIBXML2_WITH_MODULES=OFF \
    >"$work/libxml2.log" 2>&1
  cmake --build "$work/libxml2-build" -j"$jobs" >>"$work/libxml2.log" 2>&1
  cmake --install "$work/libxml2-build" >>"$work/libxml2.log" 2>&1
}

build_googletest() {
  cmake -S "$work/src/googletest" -B "$work/googletest-build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -Dgtest_force_shared_crt=ON >"$work/googletest.log" 2>&1
  cmake --build "$work/googletest-build" -j"$jobs" >>"$work/googletest.log" 2>&1
  cmake --install "$work/googletest-build" >>"$work/googletest.log" 2>&1
}

build_curl() {
  cd "$work/src/curl"
  # Debian's tree has its NSS and GnuTLS flavours patched in; the OpenSSL
  # build is the tree without them. The patches touch Makefile.am, hence
  # the regeneration.
  for patch in 99_nss 90_gnutls; do
    patch -R -p1 -s <debian/patches/$patch.patch >>"$work/curl.log" 2>&1
  done
  autoreconf -fi >>"$work/curl.log" 2>&1
  while [ ! -e "$work/openssl.done" ]; do
    [ -e "$work/openssl.failed" ] && return 1
    sleep 1
  done
  ./configure --host=$triplet --prefix="$prefix" --with-openssl="$prefix" --enable-shared --disable-static \
    --without-libpsl --without-zlib --without-brotli --without-zstd --without-nghttp2 --without-libidn2 \
    --without-librtmp --without-libssh2 --disable-ldap --disable-ldaps --disable-manual --disable-docs \
    >>"$work/curl.log" 2>&1
  make -j"$jobs" -C lib >>"$work/curl.log" 2>&1
  make -C lib install >>"$work/curl.log" 2>&1
  make -C include install >>"$work/curl.log" 2>&1
  make install-pkgconfigDATA >>"$work/curl.log" 2>&1
}

run() {
  local name=$1
  log "building $name"
  # In a subshell of its own so that any failing step ends the build (set -e
  # does not hold inside an if's condition).
  set +e
  (
    set -e
    "build_$name"
  )
  local rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    log "$name done"
  else
    log "$name failed; the end of $work/$name.log:"
    tail -n 30 "$work/$name.log" >&2
    [ "$name" = openssl ] && touch "$work/openssl.failed"
    return 1
  fi
}

pids=()
for lib in openssl libxml2 googletest curl; do
  run $lib &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] || exit 1
for f in "${expected[@]}"; do
  if [ ! -e "$prefix/$f" ]; then
    echo "missing after the build: $prefix/$f" >&2
    exit 1
  fi
done
touch "$stamp"
log "complete in $prefix"
