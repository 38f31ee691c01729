#!/bin/sh
# Puts right what CPack's DEB generator leaves wrong in a -dbgsym package:
# md5sums with the build's absolute paths, executable debug files, and no
# documentation folder (Debian's points it at the main package's).
# Usage: fix-dbgsym.sh PACKAGE.ddeb MAIN-PACKAGE-NAME
set -eu
ddeb=$1
main=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$ddeb" "$work/tree"
cd "$work/tree"
find usr -type f -name '*.debug' -exec chmod 0644 {} +
mkdir -p usr/share/doc
ln -sfn "$main" "usr/share/doc/$main-dbgsym"
find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums
chmod 0644 DEBIAN/md5sums
cd "$work"
dpkg-deb --root-owner-group -Zxz -b tree "$ddeb.new" >/dev/null
mv "$ddeb.new" "$ddeb"
