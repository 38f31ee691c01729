#!/usr/bin/env python3
"""Builds the extension for both browser families from the one source:

  OUT/chromium/                         unpacked Manifest V3 extension (load it, or pack a .crx)
  OUT/firefox/                          the Firefox add-on's files
  OUT/quiravel-signing-extension@brindlecote.com.xpi   the same as an XPI (a zip)
  OUT/quiravel.js                       the page script that forms include
  OUT/ids                               the two ids, one "family id" a line

Usage: extension/build.py OUT [--version X.Y.Z.W] [--without-key]
       extension/build.py --ids        (prints the ids, builds nothing)

--without-key leaves the public key out of the Chromium manifest, for an
organisation that packs the extension into a .crx with a key of its own
(the extension's id is then that key's)."""
import argparse
import base64
import hashlib
import json
import os
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = ["core.js", "background.js", "content.js", "schema.json"]


def chromium_id(key_base64):
    # The first 32 hex digits of the SHA-256 of the DER public key, 0-9a-f written as a-p.
    digest = hashlib.sha256(base64.b64decode(key_base64)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def write_tree(folder, manifest, files):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    for name in files:
        shutil.copyfile(os.path.join(HERE, "src", name), os.path.join(folder, name))


def write_xpi(path, folder):
    # Fixed times and order: the same sources give the same bytes.
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(os.listdir(folder)):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(info, f.read())
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", nargs="?")
    parser.add_argument("--ids", action="store_true", help="print the ids and build nothing")
    parser.add_argument("--without-key", action="store_true", help="leave the key out of the Chromium manifest")
    parser.add_argument("--version", default="1.0.0.1", help="extension version (up to four numbers)")
    args = parser.parse_args()
    with open(os.path.join(HERE, "manifest-parts.json")) as f:
        parts = json.load(f)
    if args.ids:
        print("chromium %s\nfirefox %s" % (chromium_id(parts["chromium"]["key"]),
                                            parts["firefox"]["browser_specific_settings"]["gecko"]["id"]))
        return 0
    if not args.out:
        parser.error("the output folder is missing")
    os.makedirs(args.out, exist_ok=True)
    ids = {}
    for family in ("chromium", "firefox"):
        manifest = dict(parts["common"])
        manifest["version"] = args.version
        manifest.update(parts[family])
        if family == "chromium" and args.without_key:
            del manifest["key"]
        files = SOURCES if "storage" in manifest else [s for s in SOURCES if s != "schema.json"]
        write_tree(os.path.join(args.out, family), manifest, files)
        if family == "chromium":
            ids[family] = chromium_id(parts["chromium"]["key"]) if "key" in manifest else "-"
        else:
            ids[family] = manifest["browser_specific_settings"]["gecko"]["id"]
    write_xpi(os.path.join(args.out, ids["firefox"] + ".xpi"), os.path.join(args.out, "firefox"))
    shutil.copyfile(os.path.join(HERE, "page", "quiravel.js"), os.path.join(args.out, "quiravel.js"))
    with open(os.path.join(args.out, "ids"), "w") as f:
        for family, ident in ids.items():
            f.write("%s %s\n" % (family, ident))
    return 0


if __name__ == "__main__":
    sys.exit(main())
