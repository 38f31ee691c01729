#!/usr/bin/env python3
"""Page round trips against direct ones: a form on 127.0.0.1 asks the host's
version through the extension (Quiravel.version(), from the call until the
answer) in headless Chromium and Firefox ESR; the same "app-version" request
is sent straight to the host by this script (start, one frame, the reply).
Prints the medians and quartiles.

Usage: bench/page_roundtrip.py BUILD-FOLDER [ROUNDS]   (after a build with the tests)"""
import http.server
import json
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import page_api  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><script src="/quiravel.js"></script></head><body><script>
(async () => {
  const attempt = Number(new URLSearchParams(location.search).get("attempt") || "0");
  try { await Quiravel.ready(); } catch (e) {
    if (attempt < 10) { location.search = "?attempt=" + (attempt + 1); return; }
  }
  await Quiravel.version();  // the first start of everything
  const times = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const start = performance.now();
    await Quiravel.version();
    times.push(performance.now() - start);
  }
  await fetch("/times", {method: "POST", body: JSON.stringify(times)});
})();
</script></body></html>"""


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return "median %.1f ms [%.1f-%.1f]" % (statistics.median(values), q[0], q[2])


def direct(host, env, rounds):
    frame = json.dumps({"request": "app-version", "tabid": "1"}, separators=(",", ":")).encode()
    frame = struct.pack("<I", len(frame)) + frame
    times = []
    for _ in range(rounds + 1):
        start = time.perf_counter()
        out = subprocess.run([host, "chrome-extension://bench/"], input=frame, capture_output=True, env=env).stdout
        times.append((time.perf_counter() - start) * 1000)
        assert b'"app-version"' in out
    return times[1:]


def in_browser(family, host, extension_build, rounds):
    with tempfile.TemporaryDirectory(prefix="qse-bench-page-") as root:
        env = page_api.private_env(root)
        if family == "chromium":
            page_api.chromium_manifest(root, host, page_api.extension_id(extension_build, "chromium"))
        else:
            page_api.firefox_manifest(env, host)
        times = {}
        done = threading.Event()
        with open(os.path.join(page_api.__file__.rsplit("/", 3)[0], "extension", "page", "quiravel.js"), "rb") as f:
            script = f.read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = script if self.path.startswith("/quiravel.js") else PAGE.replace("ROUNDS", str(rounds)).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript" if self.path.startswith("/quiravel.js") else "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                times["page"] = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(204)
                self.end_headers()
                done.set()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/bench.html" % server.server_address[1]
        browser = page_api.find("chromium") if family == "chromium" else page_api.find("firefox-esr", "firefox")
        if family == "chromium":
            args = page_api.chromium_command(browser, root, os.path.join(extension_build, "chromium"), url)
        else:
            args = page_api.firefox_command(browser, root, extension_build, url)
        process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            if not done.wait(300):
                raise SystemExit(family + ": the page reported nothing")
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            server.shutdown()
        return times["page"], env


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 41
    host = os.path.join(build, "bin", "quiravel-signing-extension")
    extension_build = os.path.join(build, "extension")
    for family in ("chromium", "firefox"):
        page, env = in_browser(family, host, extension_build, rounds)
        with tempfile.TemporaryDirectory(prefix="qse-bench-direct-") as root:
            straight = direct(host, page_api.private_env(root), rounds)
        ratio = statistics.median(page) / statistics.median(straight)
        print("%-8s page -> answer %s; straight to the host %s; ratio %.2fx" %
              (family, quartiles(page), quartiles(straight), ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
