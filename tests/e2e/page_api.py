#!/usr/bin/env python3
"""The project's own extension in a real browser, headless, used by a form on
127.0.0.1 through extension/page/quiravel.js, with the test host (dialogs
answered from a script) behind it:

  version    Quiravel.version() is the host's version text
  sign       a sign task whose certificate the user picks in the signer dialog;
             the signature is checked here with openssl
  frames     an attachment of 2.3 MB, whose 3 MB answer comes in several frames
  download   a task the host has the browser download ("xhr") with the page's
             cookie, then run
  missing    with the host's manifest gone the page gets "host-missing"

Usage: page_api.py chromium|firefox TEST-HOST EXTENSION-BUILD-FOLDER PRODUCT-VERSION"""
import base64
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HOST_NAME = "com.brindlecote.quiravel_signing_extension"
FIREFOX_ID = "quiravel-signing-extension@brindlecote.com"
SKIP = 77
SIGN_DATA = b"<form><amount>100</amount><note>page api</note></form>"
SESSION = "s%08x" % random.getrandbits(32)


def run(*args, cwd=None, stdin=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, input=stdin).stdout


def find(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Pki:
    """A task-signing CA with a signer, and a user's certificate with its key in
    the software store."""

    def __init__(self, folder, store):
        self.folder = folder
        os.makedirs(os.path.join(folder, "roots"))
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
            "-days", "2", "-subj", "/CN=Page API CA", "-addext", "basicConstraints=critical,CA:TRUE", cwd=folder)
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "s.key", "-out", "s.csr", "-subj",
            "/CN=Page API task signer", cwd=folder)
        with open(os.path.join(folder, "s.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n")
        run("openssl", "x509", "-req", "-in", "s.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "s.ext", "-out", "s.pem", cwd=folder)
        os.makedirs(store)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(store, "user.key"),
            "-out", os.path.join(store, "user.crt"), "-days", "2", "-subj", "/CN=Page API User", "-addext",
            "keyUsage=critical,nonRepudiation,digitalSignature")
        der = run("openssl", "x509", "-in", os.path.join(store, "user.crt"), "-outform", "DER")
        self.user_id = base64.b64encode(hashlib.sha1(der).digest()).decode()

    def sign(self, task_xml):
        path = os.path.join(self.folder, "task.xml")
        with open(path, "w") as f:
            f.write(task_xml)
        return run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer",
                   "s.pem", "-inkey", "s.key", cwd=self.folder)


def between(text, start, end):
    at = text.find(start)
    if at < 0:
        return None
    at += len(start)
    stop = text.find(end, at)
    return None if stop < 0 else text[at:stop]


def signature_verifies(folder, result_xml):
    folder = os.path.join(folder, "signature")
    os.makedirs(folder)
    signature = between(result_xml, "<SignatureValue>", "</SignatureValue>")
    cert_id = between(result_xml, '<X509Certificate id="', '"')
    cert = between(result_xml, '<X509Certificate id="%s">' % cert_id, "<") if cert_id else None
    if not signature or not cert:
        return False, None
    for name, data in (("sig", base64.b64decode(signature)), ("cert.der", base64.b64decode(cert)),
                       ("data", SIGN_DATA)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    pub = run("openssl", "x509", "-inform", "DER", "-in", "cert.der", "-pubkey", "-noout", cwd=folder)
    with open(os.path.join(folder, "pub.pem"), "wb") as f:
        f.write(pub)
    ok = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature", "sig", "data"], cwd=folder,
                        capture_output=True).returncode == 0
    return ok, cert_id


FORM = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Page API test form</title>
<script src="/quiravel.js"></script></head>
<body><p>Test form</p>
<script>
(async () => {
  const attempt = Number(new URLSearchParams(location.search).get("attempt") || "0");
  const post = (path, body) => fetch(path, {method: "POST", body: JSON.stringify(body)});
  let extension;
  try {
    extension = await Quiravel.ready();
  } catch (e) {
    // The browser's first tab can open before the extension is loaded.
    if (attempt < 10) { location.search = "?attempt=" + (attempt + 1); return; }
    await post("/result", {ready: {reason: e.reason, message: e.message}});
    return;
  }
  const cases = await (await fetch("/cases.json")).json();
  const outcome = async (promise) => {
    try { return {result: await promise}; }
    catch (e) { return {reason: e.reason, message: String(e.message), isError: e instanceof Error}; }
  };
  const results = {extension};
  results.version = await outcome(Quiravel.version());
  results.sign = await outcome(Quiravel.request(cases.sign));
  results.frames = await outcome(Quiravel.request(cases.frames));
  results.download = await outcome(Quiravel.request(cases.download));
  await post("/remove-manifest", {});
  results.missing = await outcome(Quiravel.version());
  await post("/result", results);
})();
</script></body></html>
"""


def serve(root, pki, manifests):
    package = pki.sign("<getplugininfo/>")
    sign_package = pki.sign('<sign><data alg="rsa-sha256">%s</data></sign>' % base64.b64encode(SIGN_DATA).decode())
    attach_package = pki.sign("<attachment/>")
    state = {"received": None, "downloads": []}
    done = threading.Event()
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "extension", "page", "quiravel.js"), "rb") as f:
        page_script = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def reply(self, status, body=b"", kind="text/plain", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            port = self.server.server_address[1]
            if path == "/form.html":
                self.reply(200, FORM.encode(), "text/html; charset=utf-8",
                           [("Set-Cookie", "session=%s; Path=/; SameSite=Strict" % SESSION)])
            elif path == "/quiravel.js":
                self.reply(200, page_script, "text/javascript")
            elif path == "/cases.json":
                task_url = "http://127.0.0.1:%d/package.p7" % port
                cases = {
                    "sign": '<task type="sign">\n  <package-data>%s</package-data>\n</task>' %
                            base64.b64encode(sign_package).decode(),
                    "frames": '<task type="attachment"><package-data>%s</package-data></task>' %
                              base64.b64encode(attach_package).decode(),
                    "download": '<task type="getplugininfo"><package-url/><usexhr>true</usexhr>'
                                '<stock><task-url>%s</task-url><taskid>T-17</taskid></stock></task>' % task_url,
                }
                self.reply(200, json.dumps(cases).encode(), "application/json")
            elif path == "/package.p7":
                cookie = self.headers.get("Cookie", "")
                state["downloads"].append(cookie)
                if "session=%s" % SESSION in cookie:
                    self.reply(200, package, "application/octet-stream")
                else:
                    self.reply(403, b"no session")
            else:
                self.reply(404)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            path = urllib.parse.urlsplit(self.path).path
            if path == "/remove-manifest":
                for manifest in manifests:
                    if os.path.exists(manifest):
                        os.remove(manifest)
                self.reply(204)
            elif path == "/result":
                state["received"] = json.loads(body)
                self.reply(204)
                done.set()
            else:
                self.reply(404)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, state, done


def chromium_command(browser, root, extension, url):
    profile = os.path.join(root, "profile")
    args = [browser, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--load-extension=" + extension,
            "--disable-extensions-except=" + extension, url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    return args


def chromium_manifest(root, host, extension_id):
    folder = os.path.join(root, "profile", "NativeMessagingHosts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, HOST_NAME + ".json")
    with open(path, "w") as f:
        json.dump({"name": HOST_NAME, "description": "test", "path": host, "type": "stdio",
                   "allowed_origins": ["chrome-extension://%s/" % extension_id]}, f)
    return path


FIREFOX_PREFS = {
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    "extensions.startupScanScopes": 15,
    "extensions.update.enabled": False,
    "extensions.update.autoUpdateDefault": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.systemAddon.update.enabled": False,
    "app.update.enabled": False,
    "app.update.auto": False,
    "app.normandy.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.unified": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.region.network.url": "",
    "browser.search.geoip.url": "",
    "extensions.blocklist.enabled": False,
    "media.gmp-manager.url": "",
    "browser.newtabpage.enabled": False,
    "dom.ipc.processPrelaunch.enabled": False,
}


def firefox_command(browser, root, extension_build, url):
    profile = os.path.join(root, "profile")
    os.makedirs(os.path.join(profile, "extensions"), exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in FIREFOX_PREFS.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    shutil.copyfile(os.path.join(extension_build, FIREFOX_ID + ".xpi"),
                    os.path.join(profile, "extensions", FIREFOX_ID + ".xpi"))
    return [browser, "--headless", "--no-remote", "--profile", profile, url]


def firefox_manifest(env, host):
    folder = os.path.join(env["HOME"], ".mozilla", "native-messaging-hosts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, HOST_NAME + ".json")
    with open(path, "w") as f:
        json.dump({"name": HOST_NAME, "description": "test", "path": host, "type": "stdio",
                   "allowed_extensions": [FIREFOX_ID]}, f)
    return path


def private_env(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_DIRS", "sysconfig"), ("XDG_RUNTIME_DIR", "run"),
                      ("TMP", "tmp")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    env["TMPDIR"] = env["TEMP"] = env["TMP"]
    env["MOZ_CRASHREPORTER_DISABLE"] = "1"
    env["MOZ_DISABLE_AUTO_SAFE_MODE"] = "1"
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        env.pop(name, None)
    return env


def extension_id(extension_build, family):
    with open(os.path.join(extension_build, "ids")) as f:
        return dict(line.split() for line in f if line.strip())[family]


def main():
    family, host, extension_build = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    # The host answers "app-version" with the product version without its last part.
    host_version = sys.argv[4].rpartition(".")[0]
    browser = find("chromium", "chromium-browser") if family == "chromium" else find("firefox-esr", "firefox")
    if not browser:
        print("%s is not installed" % family)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="qse-page-api-") as root:
        env = private_env(root)
        store = os.path.join(root, "store")
        pki = Pki(os.path.join(root, "pki"), store)
        attachment = os.path.join(root, "attachment.bin")
        attachment_bytes = random.randbytes(2300000)
        with open(attachment, "wb") as f:
            f.write(attachment_bytes)
        settings = os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:%s/roots\nCertStoreDir=sz:%s\n"
                    "Pkcs11Modules=sz:\nNssDatabases=sz:\n" % (pki.folder, store))
        script, transcript = os.path.join(root, "dialogs"), os.path.join(root, "transcript")
        with open(script, "w") as f:
            f.write("signer choose %s\nopenfile %s\n" % (pki.user_id, attachment))
        open(transcript, "w").close()
        env["QSE_DIALOG_SCRIPT"], env["QSE_DIALOG_TRANSCRIPT"] = script, transcript

        if family == "chromium":
            manifests = [chromium_manifest(root, host, extension_id(extension_build, "chromium"))]
        else:
            manifests = [firefox_manifest(env, host)]
        server, state, done = serve(root, pki, manifests)
        url = "http://127.0.0.1:%d/form.html" % server.server_address[1]
        if family == "chromium":
            args = chromium_command(browser, root, os.path.join(extension_build, "chromium"), url)
        else:
            args = firefox_command(browser, root, extension_build, url)
        log = open(os.path.join(root, "browser.log"), "w+")
        process = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            finished = done.wait(240)
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
            server.shutdown()
        if not finished:
            log.seek(0)
            print("the form reported nothing; the browser said:\n" + log.read()[-6000:])
            return 1

        r = state["received"]
        with open(transcript) as f:
            dialogs = f.read()
        failures = []

        def check(name, ok, detail):
            print("%-9s %s" % (name, "ok" if ok else "FAILED: " + detail))
            if not ok:
                failures.append(name)

        short = {k: (dict(v, result=v["result"][:300]) if isinstance(v, dict) and "result" in v else v)
                 for k, v in r.items()}
        print(json.dumps(short, indent=1))
        check("ready", "ready" not in r and r.get("extension"), "the extension never announced itself")
        version = r.get("version", {})
        check("version", version.get("result") == host_version, str(version))
        sign = r.get("sign", {})
        verified, cert_id = signature_verifies(root, sign.get("result", ""))
        check("sign", 'result="ok"' in sign.get("result", "") and verified and cert_id == pki.user_id and
              "signer:" in dialogs, "%s; dialogs: %s" % (str(sign)[:400], dialogs))
        frames = r.get("frames", {})
        expected = '<attachment result="ok" name="attachment.bin">%s</attachment>' % base64.b64encode(
            attachment_bytes).decode()
        check("frames", frames.get("result") == expected,
              "%d bytes, expected %d: %s" % (len(frames.get("result", "")), len(expected), str(frames)[:300]))
        download = r.get("download", {})
        check("download", '<summary name="ocx"' in download.get("result", "") and state["downloads"] and
              all("session=" + SESSION in c for c in state["downloads"]),
              "%s; package requests with cookies %s" % (str(download)[:400], state["downloads"]))
        missing = r.get("missing", {})
        check("missing", missing.get("reason") == "host-missing" and missing.get("isError") and
              missing.get("message"), str(missing))
        if failures:
            log.seek(0)
            print("browser log:\n" + log.read()[-4000:])
        print("%d passed, %d failed" % (6 - len(failures), len(failures)))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
