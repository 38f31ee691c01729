#!/usr/bin/env python3
"""The registration command, run as a user would run it from the build tree,
against a fake home folder and a fake / (--root) for every browser of its
list and both scopes."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

REGISTER = os.path.abspath(sys.argv.pop(1))
HOST = os.path.join(os.path.dirname(REGISTER), "quiravel-signing-extension")
LOCATIONS = os.path.join(os.path.dirname(REGISTER), "..", "share", "quiravel-signing-extension",
                         "native-messaging-locations")
NAME = "com.brindlecote.quiravel_signing_extension"
CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
FIREFOX_ID = "signer@forms.example"


def locations():
    result = []
    with open(LOCATIONS) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                result.append(dict(zip(("browser", "family", "scope", "folder", "sandbox"), fields)))
    return result


class Registration(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qse-register-")
        self.top = self.temp.name
        self.home = os.path.join(self.top, "home")
        self.root = os.path.join(self.top, "root")
        self.bin = os.path.join(self.top, "bin")
        for folder in (self.home, self.root, self.bin):
            os.makedirs(folder)
        self.env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8"}

    def tearDown(self):
        self.temp.cleanup()

    def run_register(self, *args, ok=True):
        r = subprocess.run([sys.executable, REGISTER, *args], env=self.env, capture_output=True, text=True)
        if ok:
            self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        else:
            self.assertNotEqual(r.returncode, 0, r.stdout)
        return r

    def user_folder(self, location):
        folder = location["folder"]
        if folder.startswith("~/"):
            return os.path.join(self.home, folder[2:])
        config = self.env.get("XDG_CONFIG_HOME") or os.path.join(self.home, ".config")
        return os.path.join(config, folder[len("$XDG_CONFIG_HOME/"):])

    def sandbox_home(self, sandbox):
        kind, _, app = sandbox.partition(":")
        return os.path.join(self.home, ".var", "app", app) if kind == "flatpak" else os.path.join(self.home, "snap", app)

    def manifest(self, folder, name=NAME):
        with open(os.path.join(folder, name + ".json")) as f:
            return json.load(f)

    def check_manifest(self, manifest, family, path, name=NAME):
        self.assertEqual(manifest["name"], name)
        self.assertEqual(manifest["path"], path)
        self.assertEqual(manifest["type"], "stdio")
        if family == "chromium":
            self.assertEqual(manifest["allowed_origins"], ["chrome-extension://%s/" % CHROME_ID])
            self.assertNotIn("allowed_extensions", manifest)
        else:
            self.assertEqual(manifest["allowed_extensions"], [FIREFOX_ID])
            self.assertNotIn("allowed_origins", manifest)

    def tree(self, top):
        return sorted(os.path.relpath(os.path.join(d, n), top) for d, dirs, files in os.walk(top) for n in dirs + files)

    def fake_flatpak(self, allowed_apps):
        # Answers "flatpak info --show-permissions APP" as flatpak does.
        with open(os.path.join(self.bin, "flatpak"), "w") as f:
            f.write("#!/bin/sh\n[ \"$1 $2\" = 'info --show-permissions' ] || exit 1\n"
                    "printf '[Context]\\nshared=network;ipc;\\n\\n[Session Bus Policy]\\n'\n"
                    "case \" %s \" in *\" $3 \"*) echo 'org.freedesktop.Flatpak=talk' ;; esac\n"
                    % " ".join(allowed_apps))
        os.chmod(os.path.join(self.bin, "flatpak"), 0o755)

    def test_user_scope_every_browser_and_sandbox_then_unregister(self):
        # A Chromium that has run (its profile must survive), Flatpak builds of
        # Chromium (may leave its sandbox) and Firefox (may not), the Snap
        # Chromium; Chrome's Flatpak is not installed.
        profile = os.path.join(self.home, ".config", "chromium", "Default")
        os.makedirs(profile)
        for sandbox in ("flatpak:org.chromium.Chromium", "flatpak:org.mozilla.firefox", "snap:chromium"):
            os.makedirs(self.sandbox_home(sandbox))
        self.fake_flatpak(["org.chromium.Chromium"])
        before = self.tree(self.home)

        r = self.run_register("--chrome-extension", "chrome-extension://%s/" % CHROME_ID,
                              "--firefox-extension", FIREFOX_ID)
        self.assertIn("found the host %s" % HOST, r.stdout)
        for location in locations():
            if location["scope"] != "user":
                continue
            folder = self.user_folder(location)
            sandbox = location["sandbox"]
            with self.subTest(location=folder):
                if sandbox != "-" and not os.path.isdir(self.sandbox_home(sandbox)):
                    self.assertFalse(os.path.exists(folder))
                    continue
                self.assertIn("wrote %s" % os.path.join(folder, NAME + ".json"), r.stdout)
                path = HOST
                if sandbox.startswith("flatpak:"):
                    path = os.path.join(self.sandbox_home(sandbox), "data", "quiravel-signing-extension", NAME + ".sh")
                    with open(path) as f:
                        self.assertIn("exec flatpak-spawn --host %s \"$@\"" % HOST, f.read())
                    self.assertTrue(os.access(path, os.X_OK))
                self.check_manifest(self.manifest(folder), location["family"], path)
        self.assertIn("Flatpak org.mozilla.firefox may not start programs outside its sandbox", r.stdout)
        self.assertIn("flatpak override --user --talk-name=org.freedesktop.Flatpak org.mozilla.firefox", r.stdout)
        self.assertNotIn("Flatpak org.chromium.Chromium may not", r.stdout)
        self.assertIn("the Snap chromium starts only programs its confinement allows", r.stdout)
        self.assertFalse(os.path.exists(self.root + "/etc"))

        # Registering again changes nothing of the record: unregistering still
        # takes everything away, down to the folders it made, and nothing else.
        self.run_register("--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID)
        r = self.run_register("--unregister")
        self.assertIn("removed folder %s" % os.path.join(self.home, ".config", "google-chrome"), r.stdout)
        self.assertEqual(self.tree(self.home), before)
        r = self.run_register("--unregister")
        self.assertIn("found no registration", r.stdout)

    def test_user_scope_follows_xdg_config_home_and_one_family(self):
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.top, "config")
        self.run_register("--chrome-extension", CHROME_ID)
        for location in locations():
            if location["scope"] == "user" and location["sandbox"] == "-":
                folder = self.user_folder(location)
                with self.subTest(location=folder):
                    if location["family"] == "chromium":
                        self.assertTrue(folder.startswith(self.env["XDG_CONFIG_HOME"]))
                        self.check_manifest(self.manifest(folder), "chromium", HOST)
                    else:
                        self.assertFalse(os.path.exists(folder))

    def test_system_scope_under_a_fake_root(self):
        # Something of the administrator's in Chrome's folder stays.
        chrome = os.path.join(self.root, "etc/opt/chrome/native-messaging-hosts")
        os.makedirs(chrome)
        with open(os.path.join(chrome, "org.example.other.json"), "w") as f:
            f.write("{}")
        host = os.path.join(self.top, "installed", "quiravel-signing-extension")
        os.makedirs(os.path.dirname(host))
        os.symlink(HOST, host)
        self.run_register("--system", "--root", self.root, "--host", host,
                          "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID)
        self.run_register("--system", "--root", self.root, "--host", host, "--name", "org.example.signer_2",
                          "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID)
        system = [l for l in locations() if l["scope"] == "system"]
        self.assertTrue({"/etc/opt/brave/native-messaging-hosts", "/etc/opt/vivaldi/native-messaging-hosts",
                         "/usr/lib/mozilla/native-messaging-hosts"} <= {l["folder"] for l in system})
        for location in system:
            folder = os.path.join(self.root, location["folder"].lstrip("/"))
            with self.subTest(location=folder):
                self.check_manifest(self.manifest(folder), location["family"], host)
                self.check_manifest(self.manifest(folder, "org.example.signer_2"), location["family"], host,
                                    "org.example.signer_2")
        self.assertEqual(os.listdir(self.home), [])

        # What the package's removal runs: every registration, any name.
        r = self.run_register("--unregister", "--system", "--root", self.root, "--all")
        self.assertIn("removed %s/org.example.signer_2.json" % chrome, r.stdout)
        self.assertEqual(self.tree(self.root), ["etc", "etc/opt", "etc/opt/chrome", "etc/opt/chrome/native-messaging-hosts",
                                                "etc/opt/chrome/native-messaging-hosts/org.example.other.json"])

    def test_bad_names_and_ids_are_refused_before_anything_is_written(self):
        cases = [
            (["--name", "Com.Example.Host", "--chrome-extension", CHROME_ID], "breaks the browsers' rule"),
            (["--name", "com..example", "--chrome-extension", CHROME_ID], "breaks the browsers' rule"),
            (["--name", ".com.example", "--chrome-extension", CHROME_ID], "breaks the browsers' rule"),
            (["--name", "com.example-host", "--chrome-extension", CHROME_ID], "breaks the browsers' rule"),
            (["--name", "com.example/../../x", "--chrome-extension", CHROME_ID], "breaks the browsers' rule"),
            (["--chrome-extension", CHROME_ID[:-1]], "not an extension id of the Chromium family"),
            (["--chrome-extension", CHROME_ID[:-1] + "q"], "not an extension id of the Chromium family"),
            (["--chrome-extension", CHROME_ID.upper()], "not an extension id of the Chromium family"),
            (["--chrome-extension", "chrome-extension://%s/x" % CHROME_ID], "not an extension id"),
            (["--firefox-extension", "no-at-sign"], "not a Firefox add-on id"),
            (["--firefox-extension", "a@b/c"], "not a Firefox add-on id"),
            (["--firefox-extension", "{1234-5678}"], "not a Firefox add-on id"),
            (["--unregister", "--chrome-extension", CHROME_ID], "takes no extension ids"),
            (["--host", os.path.join(self.top, "nothing"), "--chrome-extension", CHROME_ID], "not an executable"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_register(*args, ok=False)
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(self.home), [])
        # A GUID add-on id is an add-on id.
        self.run_register("--firefox-extension", "{12345678-9abc-def0-1234-56789abcdef0}")

    def test_host_is_found_next_to_the_command_only(self):
        copy = os.path.join(self.bin, "quiravel-signing-extension-register")
        with open(REGISTER) as src, open(copy, "w") as dst:
            dst.write(src.read())
        share = os.path.join(self.top, "share", "quiravel-signing-extension")
        os.makedirs(share)
        with open(LOCATIONS) as src, open(os.path.join(share, "native-messaging-locations"), "w") as dst:
            dst.write(src.read())
        if os.path.exists("/usr/bin/quiravel-signing-extension"):
            self.skipTest("the package is installed here")
        r = subprocess.run([sys.executable, copy, "--chrome-extension", CHROME_ID], env=self.env,
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("cannot find the host", r.stderr)
        os.symlink(HOST, os.path.join(self.bin, "quiravel-signing-extension"))
        r = subprocess.run([sys.executable, copy, "--chrome-extension", CHROME_ID], env=self.env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("found the host %s" % os.path.join(self.bin, "quiravel-signing-extension"), r.stdout)


if __name__ == "__main__":
    unittest.main()
