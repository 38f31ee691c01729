#!/usr/bin/env bash
# Builds the Debian package the way Debian does (dpkg-buildpackage on a copy
# of the source tree, in OUT, default build-package) and inspects it: control
# fields, files and configuration files, maintainer scripts, the manual pages
# and the icon, the hardening and stripping of every ELF file
# (hardening-check included), and lintian at pedantic level on the package
# and its -dbgsym. Then it installs the package on this machine, uses it as an
# administrator and a user would, removes and purges it, and compares the
# machine's files before and after. Needs root and a machine without the
# package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build-package}
case "$out" in /*) ;; *) out="$root/$out" ;; esac
name=quiravel-signing-extension

fail() { echo "package-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (it installs and purges the package)"
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
  fail "$name is installed on this machine; purge it first (dpkg -P $name)"
fi
started=$SECONDS

# The source tree as a clone has it (with the work tree's uncommitted changes,
# without its build folders), so that nothing built by hand leaks in.
rm -rf "$out"
mkdir -p "$out/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) |
  tar -xf - -C "$out/src"
cd "$out/src"
version=$(dpkg-parsechangelog -S Version)
upstream=$(sed -n 's/^set(QSE_PRODUCT_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
[ "${version%-*}" = "$upstream" ] || fail "debian/changelog is at $version, the product at $upstream"

# The build dependencies as debian/control names them.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
fi
echo "== dpkg-buildpackage -us -uc -b ($out/build.log)"
if ! DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed"
fi
cd "$out"
arch=$(dpkg --print-architecture)
deb="$out/${name}_${version}_${arch}.deb"
dbgsym="$out/${name}-dbgsym_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb")"
[ -f "$dbgsym" ] || fail "no $(basename "$dbgsym")"
echo "built in $((SECONDS - started)) s"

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
for dep in python3 p11-kit qt6-qpa-plugins libsane1 libcairo2; do
  [[ "$(field Depends)" =~ (^|, )$dep( |,|$) ]] || fail "Depends lacks $dep: $(field Depends)"
done

echo "== dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb"
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
tree=$work/tree
for f in usr/bin/$name usr/bin/$name-register usr/lib/$name/qse-net.so usr/lib/$name/qse-xml.so usr/lib/$name/qse-ui.so \
  usr/lib/$name/qse-tasks.so usr/lib/$name/qse-scan-sane.so etc/xdg/$name/settings.ini \
  usr/share/$name/native-messaging-locations usr/share/applications/$name.desktop \
  usr/share/man/man1/$name.1.gz usr/share/man/man1/$name-register.1.gz \
  usr/share/icons/hicolor/scalable/apps/$name.svg usr/share/icons/hicolor/48x48/apps/$name.png \
  usr/share/icons/hicolor/128x128/apps/$name.png \
  usr/share/doc/$name/copyright usr/share/doc/$name/changelog.Debian.gz; do
  [ -f "$tree/$f" ] || fail "the package lacks /$f"
done
[ -d "$tree/etc/$name/roots" ] && [ -z "$(ls -A "$tree/etc/$name/roots")" ] || fail "the package lacks an empty /etc/$name/roots"
grep -qx "ScanAccessory=sz:/usr/lib/$name/qse-scan-sane.so" "$tree/etc/xdg/$name/settings.ini" \
  || fail "settings.ini does not name the packaged scan accessory"
grep -qx "Icon=$name" "$tree/usr/share/applications/$name.desktop" || fail "the .desktop entry names no icon"
for size in 48 128; do
  file -b "$tree/usr/share/icons/hicolor/${size}x${size}/apps/$name.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}x$size icon is not a $size-pixel PNG"
done
# The browsers' folders are not the package's: dpkg would remove them when
# they are empty, also when they were there before.
if find "$tree/etc/opt" "$tree/etc/chromium" "$tree/usr/lib/mozilla" -mindepth 0 2>/dev/null | grep -q .; then
  fail "the package ships files of the browsers' folders"
fi
[ "$(cat "$work/control/conffiles")" = "/etc/xdg/$name/settings.ini" ] || fail "conffiles: $(cat "$work/control/conffiles")"
for script in preinst postinst prerm postrm triggers; do
  [ -f "$work/control/$script" ] || continue
  ! grep -q ldconfig "$work/control/$script" || fail "$script calls ldconfig"
done
grep -q "^ *$name-register --system$" "$work/control/postinst" || fail "the postinst does not register the host"
grep -q "^ *if ! $name-register --unregister --system --all" "$work/control/prerm" || fail "the prerm does not unregister"

# Debian's documentation files.
head -1 "$tree/usr/share/doc/$name/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright is not in the machine-readable format"
zcat "$tree/usr/share/doc/$name/changelog.Debian.gz" | head -1 | grep -q "^$name ($version) " \
  || fail "changelog.Debian.gz has no entry for $version"

# Every ELF file: PIE (executables), BIND_NOW, GNU_RELRO, the stack protector,
# fortified calls, the CET marks, stripped (no .comment either), its debugging
# information in the -dbgsym package with stack-clash and control-flow
# protection recorded for every compilation unit; and hardening-check.
echo "== ELF files"
elves=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  elves+=("$f")
  rel=${f#"$tree"}
  header=$(readelf -hW "$f"); dynamic=$(readelf -dW "$f"); symbols=$(readelf --dyn-syms -W "$f")
  case "$rel" in
    /usr/bin/*) grep -q 'Type:.*DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$rel is not PIE" ;;
  esac
  grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$rel lacks BIND_NOW"
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$rel lacks GNU_RELRO"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$rel has no stack protector"
  grep -qE '__[a-z0-9_]+_chk\b' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" || fail "$rel has no fortified calls"
  readelf -nW "$f" | grep -q 'x86 feature: IBT, SHSTK' || fail "$rel lacks the IBT and SHSTK marks"
  ! readelf -SW "$f" | grep -qE '\.symtab|\.debug_|\.comment' || fail "$rel is not stripped"
  id=$(readelf -nW "$f" | sed -n 's/.*Build ID: *//p')
  [ -f "$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] \
    || fail "$rel has no debugging information in the -dbgsym package"
  echo "$rel: PIE/DSO, BIND_NOW, GNU_RELRO, stack protector, fortified, IBT+SHSTK, stripped"
done < <(find "$tree" -type f -print0 | LC_ALL=C sort -z)
[ ${#elves[@]} -ge 6 ] || fail "only ${#elves[@]} ELF files in the package"
# The compiler's options as every compilation unit records them (dwz moves
# strings that several files share into one file of its own).
python3 - "$work/dbgsym/usr/lib/debug" <<'PY' || fail "not every compilation unit has stack-clash and control-flow protection"
import glob, re, subprocess, sys
debug = sys.argv[1]
def readelf(*args):
    return subprocess.run(["readelf", *args], capture_output=True, check=True).stdout.decode("utf-8", "replace")
shared = b""
for alt in glob.glob(debug + "/.dwz/*/*.debug"):
    subprocess.run(["objcopy", "--decompress-debug-sections", "--dump-section", ".debug_str=" + debug + "/strings",
                    alt, debug + "/copy"], check=True)
    with open(debug + "/strings", "rb") as f:
        shared = f.read()
def shared_string(offset):
    return shared[offset:shared.find(b"\0", offset)].decode("utf-8", "replace") if offset < len(shared) else ""
bad = 0
for f in sorted(glob.glob(debug + "/.build-id/*/*.debug")):
    units = 0
    for m in re.finditer(r"DW_AT_producer\s*: (?:\(indirect string, offset: 0x[0-9a-f]+\): (.*)|\(alt indirect string, offset: 0x([0-9a-f]+)\))",
                         readelf("--debug-dump=info", "--dwarf-depth=1", f)):
        producer = m.group(1) if m.group(1) is not None else shared_string(int(m.group(2), 16))
        units += 1
        if "-fstack-clash-protection" not in producer or "-fcf-protection" not in producer:
            bad += 1
            print("%s: %s" % (f, producer or "(no producer)"))
    print("%s: %d compilation units" % (f[len(debug):], units))
    bad += units == 0
sys.exit(1 if bad else 0)
PY
echo "== hardening-check"
# Debian 12's hardening-check cannot see stack-clash protection (it says
# "unknown", which fails nothing): the debugging information says it above.
hardening-check "${elves[@]}" | sed "s|$tree||" || fail "hardening-check fails"

echo "== lintian --pedantic"
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" "$dbgsym" || fail "lintian reports tags"

# ---- Installed, used, removed and purged on this machine ------------------
bash "$root/scripts/installed-package-check.sh" "$deb"
echo "package-check: $(basename "$deb") and $(basename "$dbgsym") are good ($((SECONDS - started)) s)"
