#!/usr/bin/env python3
"""Talks to the host the way a browser extension does: one framed JSON
message on standard input, framed JSON replies on standard output."""
import json
import os
import struct
import subprocess
import sys
import tempfile


def frame(obj):
    data = json.dumps(obj, separators=(",", ":")).encode()
    return struct.pack("<I", len(data)) + data


def replies(out):
    frames, pos = [], 0
    while pos + 4 <= len(out):
        (n,) = struct.unpack_from("<I", out, pos)
        frames.append(json.loads(out[pos + 4:pos + 4 + n].decode()))
        pos += 4 + n
    return frames


def ask(host, env, message):
    run = subprocess.run([host, "chrome-extension://demo/"], input=frame(message),
                         capture_output=True, env=env, timeout=60)
    return replies(run.stdout)


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="qse-demo-") as root:
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("TMP", "tmp")):
            env[name] = os.path.join(root, sub)
            os.makedirs(env[name], exist_ok=True)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        open(os.path.join(env["TMP"], "SealdeskE.log"), "w").close()  # switches the log on
        for request in ("app-version", "logfile"):
            for reply in ask(host, env, {"request": request, "tabid": "1"}):
                print(f"{request}: response={reply['response']!r} result={reply['result']!r}")


if __name__ == "__main__":
    main()
