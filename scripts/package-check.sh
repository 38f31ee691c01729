#!/usr/bin/env bash
# Builds the Debian package from an optimised build folder (default: build)
# and inspects it: control fields, files and configuration files, the
# packaged manifests, the hardening and stripping of every binary, the
# Debian documentation files, and lintian (no error allowed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac

fail() { echo "package-check: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }

[ -f "$dir/CMakeCache.txt" ] || fail "$dir is not a configured build folder"
case "$(cache CMAKE_BUILD_TYPE)" in
  Release|RelWithDebInfo|MinSizeRel) ;;
  *) fail "the package needs an optimised build (CMAKE_BUILD_TYPE Release or RelWithDebInfo)" ;;
esac
case "$(cache QSE_SANITIZE)" in ON|1|TRUE|YES|on|true|yes) fail "the package is not built with sanitizers" ;; esac

# Only what the package installs, then the package (and its -dbgsym).
cmake --build "$dir" -j"$(nproc)" --target quiravel-signing-extension qse_net qse_xml_module qse_ui qse_scan_sane
rm -f "$dir"/*.deb "$dir"/*.ddeb
(cd "$dir" && cpack -G DEB >/dev/null)

name=quiravel-signing-extension
arch=$(dpkg --print-architecture)
version="$(cache QSE_PRODUCT_VERSION)-1"
deb="$dir/${name}_${version}_${arch}.deb"
ddeb="$dir/${name}-dbgsym_${version}_${arch}.ddeb"
[ -f "$deb" ] || fail "no $(basename "$deb") (the file name must be PACKAGE_VERSION_ARCH.deb)"
[ -f "$ddeb" ] || fail "no $(basename "$ddeb")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer without an e-mail address: $(field Maintainer)"
[ "$(field Recommends)" = "pcscd, opensc-pkcs11, libnss3, qt6-wayland" ] || fail "Recommends: $(field Recommends)"
# The dialogs need a Qt platform plugin, which no library dependency brings.
[[ "$(field Depends)" =~ (^|, )qt6-qpa-plugins( |,|$) ]] || fail "Depends lacks qt6-qpa-plugins: $(field Depends)"

echo "== dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb"
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -e "$deb" "$work/control"
for f in usr/bin/$name usr/bin/$name-register usr/lib/$name/qse-net.so usr/lib/$name/qse-xml.so usr/lib/$name/qse-ui.so \
  usr/lib/$name/qse-tasks.so usr/lib/$name/qse-scan-sane.so etc/xdg/$name/settings.ini \
  usr/share/$name/native-messaging-locations usr/share/applications/$name.desktop \
  usr/share/doc/$name/copyright usr/share/doc/$name/changelog.Debian.gz; do
  [ -f "$work/tree/$f" ] || fail "the package lacks /$f"
done
[ -d "$work/tree/etc/$name/roots" ] || fail "the package lacks /etc/$name/roots"
[ -x "$work/control/prerm" ] || fail "the package has no prerm"
# The scan accessory's libraries come in through the package's dependencies,
# and the system settings point the attachment task at it.
[[ "$(field Depends)" =~ (^|, )libsane1( |,|$) ]] || fail "Depends lacks libsane1: $(field Depends)"
[[ "$(field Depends)" =~ (^|, )libcairo2( |,|$) ]] || fail "Depends lacks libcairo2: $(field Depends)"
grep -qx "ScanAccessory=sz:/usr/lib/$name/qse-scan-sane.so" "$work/tree/etc/xdg/$name/settings.ini" \
  || fail "settings.ini does not name the packaged scan accessory"

# The system-wide manifests: one for every folder of the list, naming the
# installed host and the build's ids; those under /etc are conffiles.
python3 - "$work/tree" "$work/control/conffiles" "$(cache QSE_HOST_NAME)" "$(cache QSE_CHROME_EXTENSION_IDS)" \
  "$(cache QSE_FIREFOX_EXTENSION_IDS)" <<'PY'
import json, os, sys
tree, conffiles, name, chrome, firefox = sys.argv[1:]
listed = open(conffiles).read().split()
folders = {}
for line in open(os.path.join(tree, "usr/share/quiravel-signing-extension/native-messaging-locations")):
    f = line.split("#", 1)[0].split()
    if f and f[2] == "system":
        folders[f[3]] = f[1]
want_conffiles = []
for folder, family in sorted(folders.items()):
    path = folder + "/" + name + ".json"
    m = json.load(open(tree + path))
    assert m["name"] == name and m["type"] == "stdio", path
    assert m["path"] == "/usr/bin/quiravel-signing-extension", path
    if family == "chromium":
        assert m["allowed_origins"] == ["chrome-extension://%s/" % i for i in chrome.split(";") if i], path
    else:
        assert m["allowed_extensions"] == [i for i in firefox.split(";") if i], path
    if path.startswith("/etc/"):
        want_conffiles.append(path)
want_conffiles = sorted(want_conffiles + ["/etc/xdg/quiravel-signing-extension/settings.ini"])
assert sorted(listed) == want_conffiles, (listed, want_conffiles)
print("manifests: %d folders, %d conffiles" % (len(folders), len(listed)))
PY

# Every binary: PIE (executables), BIND_NOW, GNU_RELRO, the stack protector,
# fortified calls, and stripped.
echo "== readelf"
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  rel=${f#"$work/tree"}
  header=$(readelf -hW "$f"); dynamic=$(readelf -dW "$f"); symbols=$(readelf --dyn-syms -W "$f")
  case "$rel" in
    /usr/bin/*) grep -q 'Type:.*DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$rel is not PIE" ;;
  esac
  grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$rel lacks BIND_NOW"
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$rel lacks GNU_RELRO"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$rel has no stack protector"
  grep -qE '__[a-z0-9_]+_chk\b' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" || fail "$rel has no fortified calls"
  ! readelf -SW "$f" | grep -qE '\.symtab|\.debug_' || fail "$rel is not stripped"
  echo "$rel: PIE/DSO, BIND_NOW, GNU_RELRO, stack protector, fortified, stripped"
done < <(find "$work/tree" -type f -print0)

# Debian's documentation files.
head -1 "$work/tree/usr/share/doc/$name/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not in the machine-readable format"
gz="$work/tree/usr/share/doc/$name/changelog.Debian.gz"
gzip -t "$gz" || fail "changelog.Debian.gz is not gzip"
[ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] || fail "changelog.Debian.gz keeps a name or time (gzip -n)"
zcat "$gz" | head -1 | grep -q "^$name ($version) " || fail "changelog.Debian.gz has no entry for $version"

echo "== lintian"
lintian --fail-on error "$deb" "$ddeb" || fail "lintian reports errors"
echo "package-check: $(basename "$deb") and $(basename "$ddeb") are good"
