#!/usr/bin/env python3
"""A real Chromium, headless, talks to the real host through its native-
messaging mechanism: an extension's service worker sends the messages and
posts the replies to a server on 127.0.0.1 that this test runs."""
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HOST_NAME = "com.brindlecote.quiravel_signing_extension"
SKIP = 77


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, capture_output=True)


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def extension_key(folder):
    run("openssl", "genrsa", "-out", "ext.pem", "2048", cwd=folder)
    der = subprocess.run(["openssl", "rsa", "-in", "ext.pem", "-pubout", "-outform", "DER"], cwd=folder,
                         check=True, capture_output=True).stdout
    digest = hashlib.sha256(der).hexdigest()[:32]
    ext_id = "".join(chr(ord("a") + int(c, 16)) for c in digest)
    return base64.b64encode(der).decode(), ext_id


def signed_package(folder, task_xml):
    os.makedirs(os.path.join(folder, "roots"))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
        "-days", "2", "-subj", "/CN=E2E CA", "-addext", "basicConstraints=critical,CA:TRUE", cwd=folder)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "s.key", "-out", "s.csr", "-subj", "/CN=E2E",
        cwd=folder)
    run("openssl", "x509", "-req", "-in", "s.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-out", "s.pem", cwd=folder)
    with open(os.path.join(folder, "task.xml"), "w") as f:
        f.write(task_xml)
    run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer", "s.pem",
        "-inkey", "s.key", "-out", "task.p7", cwd=folder)
    with open(os.path.join(folder, "task.p7"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def main():
    host = os.path.abspath(sys.argv[1])
    chromium = find_chromium()
    if not chromium:
        print("chromium is not installed")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="qse-e2e-") as root:
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("TMP", "tmp")):
            env[name] = os.path.join(root, sub)
            os.makedirs(env[name], exist_ok=True)
        env["TMPDIR"] = env["TEMP"] = env["TMP"]
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        pki = os.path.join(root, "pki")
        os.makedirs(pki)
        package = signed_package(pki, "<getplugininfo/>")
        settings = os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write(f"[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:{pki}/roots\n")

        received = {}
        done = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                received["replies"] = json.loads(body)
                self.send_response(204)
                self.end_headers()
                done.set()

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]

        ext = os.path.join(root, "ext")
        os.makedirs(ext)
        key, ext_id = extension_key(root)
        messages = [
            {"request": "app-version", "tabid": "1"},
            {"request": f'<task type="getplugininfo"><package-data>{package}</package-data></task>', "tabid": "2"},
            {"request": "hello", "tabid": "3"},
        ]
        with open(os.path.join(ext, "manifest.json"), "w") as f:
            json.dump({"manifest_version": 3, "name": "E2E", "version": "1.0", "key": key,
                       "permissions": ["nativeMessaging"], "host_permissions": ["http://127.0.0.1/*"],
                       "background": {"service_worker": "background.js"}}, f)
        with open(os.path.join(ext, "background.js"), "w") as f:
            f.write(f"""
const messages = {json.dumps(messages)};
(async () => {{
  const replies = [];
  for (const m of messages) {{
    try {{ replies.push(await chrome.runtime.sendNativeMessage({json.dumps(HOST_NAME)}, m)); }}
    catch (e) {{ replies.push({{error: String(e)}}); }}
  }}
  await fetch("http://127.0.0.1:{port}/result", {{method: "POST", body: JSON.stringify(replies)}});
}})();
""")
        profile = os.path.join(root, "profile")
        os.makedirs(os.path.join(profile, "NativeMessagingHosts"))
        with open(os.path.join(profile, "NativeMessagingHosts", HOST_NAME + ".json"), "w") as f:
            json.dump({"name": HOST_NAME, "description": "test", "path": host, "type": "stdio",
                       "allowed_origins": [f"chrome-extension://{ext_id}/"]}, f)

        args = [chromium, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", f"--load-extension={ext}", f"--disable-extensions-except={ext}",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        browser = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            if not done.wait(90):
                browser.send_signal(signal.SIGTERM)
                print("no replies from the extension; browser said:\n" +
                      browser.communicate(timeout=10)[1].decode(errors="replace")[-4000:])
                return 1
        finally:
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            browser.wait()
            server.shutdown()

        replies = received["replies"]
        print(json.dumps(replies, indent=1))
        version = replies[0]
        package_reply = replies[1]
        unknown = replies[2]
        ok = (version.get("response") == "app-version" and version.get("tabid") == "1" and version.get("result")
              and package_reply.get("response") == "task" and 'result="ok"' in package_reply.get("result", "")
              and "<summary name=\"ocx\"" in package_reply.get("result", "")
              and unknown.get("response") == "error" and unknown.get("result") == "unknown request")
        print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
