#!/usr/bin/env bash
# Installs the built package on this machine, uses it as an administrator and
# a user would (a task-signing root added, the settings changed, a further
# system-wide registration, then --version, --diagnose and a listcerts task of
# a signed package), removes and purges it, and compares the machine's files
# before and after: nothing may be left but what the administrator added, and
# nothing removed that was there before (a browser's folders among them).
# Usage (as root, from scripts/package-check.sh): installed-package-check.sh PACKAGE.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
name=quiravel-signing-extension
fail() { echo "installed-package-check: $*" >&2; exit 1; }

work=$(mktemp -d)
made=()
foreign=/usr/lib/mozilla/native-messaging-hosts/org.example.other_host.json
foreign_made=
cleanup() {
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -qv '^unknown ok not-installed$'; then
    dpkg -P "$name" >/dev/null 2>&1 || true
  fi
  rm -f "/etc/$name/roots/provider-root.pem"
  rmdir "/etc/$name/roots" "/etc/$name" 2>/dev/null || true
  [ -z "$foreign_made" ] || rm -f "$foreign"
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir "${made[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# What the package needs, installed before the first look at the files.
DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >/dev/null
# Folders of a browser that were there before, owned by no package: /etc/opt
# (empty) and Firefox's system folder holding another program's manifest.
for d in /etc/opt /usr/lib/mozilla /usr/lib/mozilla/native-messaging-hosts; do
  if [ ! -d "$d" ]; then mkdir "$d"; made+=("$d"); fi
done
if [ ! -e "$foreign" ]; then
  printf '{"name": "org.example.other_host", "type": "stdio", "path": "/usr/bin/true"}\n' >"$foreign"
  foreign_made=1
fi
foreign_sum=$(md5sum <"$foreign")
[ ! -e /etc/opt/chrome ] || echo "note: /etc/opt/chrome is there already; the check of the folders the registration makes is weaker"

# The machine's files, less the package system's own records and caches.
snapshot() {
  find /etc /usr /opt /var/lib -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/lib/ucf -o -path /var/lib/man-db \) -prune \
    -o -printf '%y %p\n' | LC_ALL=C sort
}
snapshot >"$work/before"

echo "== dpkg -i $(basename "$deb")"
dpkg -i "$deb" 2>&1 | tee "$work/install.log"
dpkg-query -W -f='${Status}\n' "$name" | grep -qx 'install ok installed' || fail "the package is not installed"

echo "== used"
python3 - "$root/scripts" "$work" <<'PY' || fail "the installed package does not work"
import json, os, re, shutil, subprocess, sys
sys.path.insert(0, sys.argv[1])
import demo

work = sys.argv[2]
name = "quiravel-signing-extension"
host = "/usr/bin/" + name
register = host + "-register"

# The manifests of every user: one in each system-wide folder of a family
# that the package's build has extension ids for.
text = open(register).read()
built = dict(re.findall(r'^DEFAULT_(\w+) = .*?built_in\("([^"]*)"', text, re.M))
host_name = built["NAME"]
ids = {"chromium": [i for i in built["CHROME_IDS"].split(";") if i],
       "firefox": [i for i in built["FIREFOX_IDS"].split(";") if i]}
folders = {}
for line in open("/usr/share/%s/native-messaging-locations" % name):
    f = line.split("#", 1)[0].split()
    if f and f[2] == "system":
        folders[f[3]] = f[1]
install_log = open(os.path.join(work, "install.log")).read()
for folder, family in sorted(folders.items()):
    path = os.path.join(folder, host_name + ".json")
    if not ids[family]:
        assert not os.path.exists(path), path
        continue
    m = json.load(open(path))
    assert m["name"] == host_name and m["type"] == "stdio" and m["path"] == host, (path, m)
    if family == "chromium":
        assert m["allowed_origins"] == ["chrome-extension://%s/" % i for i in ids[family]], (path, m)
    else:
        assert m["allowed_extensions"] == ids[family], (path, m)
    assert "wrote %s" % path in install_log, path
print("manifests: %s" % ", ".join("%s %s" % (f, ids[f]) for f in ids))

# The administrator: the form provider's task-signing root, a changed system
# setting (no PKCS#11 modules, so only the software store answers) and a
# system-wide registration for a Chromium-family extension.
pki = os.path.join(work, "pki")
demo.make_demo_pki(pki)
shutil.copy(os.path.join(pki, "roots", "ca.pem"), "/etc/%s/roots/provider-root.pem" % name)
with open("/etc/xdg/%s/settings.ini" % name, "a") as f:
    f.write("Pkcs11Modules=sz:\n")
chrome_id = "abcdefghijklmnopabcdefghijklmnop"
r = subprocess.run([register, "--system", "--chrome-extension", chrome_id], capture_output=True, text=True)
assert r.returncode == 0, r.stderr
chrome_manifest = "/etc/opt/chrome/native-messaging-hosts/%s.json" % host_name
assert json.load(open(chrome_manifest))["allowed_origins"] == ["chrome-extension://%s/" % chrome_id]

# A user with a certificate and its key in the software store.
env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("TMP", "tmp")):
    env[var] = os.path.join(work, "user", sub)
    os.makedirs(env[var])
store, cert_id = demo.make_demo_store(pki)
shutil.copytree(store, os.path.join(env["XDG_DATA_HOME"], name, "certs"))

r = subprocess.run([host, "--version"], capture_output=True, text=True, env=env)
assert r.returncode == 0 and re.fullmatch(r"Quiravel Signing Extension [0-9.]+\n", r.stdout), r
print(r.stdout.strip())
r = subprocess.run([host, "--diagnose"], capture_output=True, text=True, env=env)
assert r.returncode in (0, 1), r
assert "Program: %s\n" % host in r.stdout, r.stdout
assert "Roots that may sign task packages: /etc/%s/roots, 1 root\n" % name in r.stdout, r.stdout
assert "wrong" not in r.stdout.split("\nBrowsers\n")[1], r.stdout
print("--diagnose: exit code %d" % r.returncode)

package = demo.signed_package(pki, '<listcerts><certificate format="JSON"/></listcerts>')
replies = demo.ask(host, env, {"request": '<task type="listcerts"><package-data>%s</package-data></task>' % package,
                               "tabid": "1"})
assert len(replies) == 1, replies
assert 'result="ok"' in replies[0]["result"] and cert_id in replies[0]["result"], replies
print("listcerts: the user's certificate %s" % cert_id)
PY

echo "== dpkg -r $name"
dpkg -r "$name" 2>&1 | tee "$work/remove.log"
grep -q "^  /etc/$name/roots/provider-root.pem$" "$work/remove.log" || fail "the removal does not name the added root"
grep -q "/etc/xdg/$name/settings.ini was changed" "$work/remove.log" || fail "the removal does not name the changed settings"
snapshot >"$work/removed"
echo "== dpkg -P $name"
dpkg -P "$name" 2>&1 | tee "$work/purge.log"
grep -q "^  /etc/$name/roots/provider-root.pem$" "$work/purge.log" || fail "the purge does not name the added root"
snapshot >"$work/purged"

# What differs from before: after the removal the administrator's root and
# the configuration file, after the purge the root alone.
compare() {
  local stage=$1
  shift
  local want
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ -z "$(comm -23 "$work/before" "$work/$stage")" ] \
    || fail "after $stage these are gone that were there before:"$'\n'"$(comm -23 "$work/before" "$work/$stage")"
  [ "$(comm -13 "$work/before" "$work/$stage")" = "$want" ] \
    || fail "after $stage these are left:"$'\n'"$(comm -13 "$work/before" "$work/$stage")"
}
admin=("d /etc/$name" "d /etc/$name/roots" "f /etc/$name/roots/provider-root.pem")
compare removed "${admin[@]}" "d /etc/xdg/$name" "f /etc/xdg/$name/settings.ini"
compare purged "${admin[@]}"
[ "$(md5sum <"$foreign")" = "$foreign_sum" ] || fail "another program's manifest was changed"
echo "installed-package-check: installed, used, removed and purged; left only the administrator's root"
