#!/usr/bin/env python3
"""Talks to the host the way a browser extension does: one framed JSON
message on standard input, framed JSON replies on standard output."""
import base64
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


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_demo_pki(folder):
    """A demo CA, trusted through the settings, and a task signer it issued."""
    os.makedirs(os.path.join(folder, "roots"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
            "-days", "7", "-subj", "/CN=Demo Form Server CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Demo Form Server", cwd=folder)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "7", "-out", "signer.pem", cwd=folder)


def signed_package(folder, task_xml):
    path = os.path.join(folder, "task.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(task_xml)
    openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer", "signer.pem",
            "-inkey", "signer.key", "-out", "task.p7", cwd=folder)
    with open(os.path.join(folder, "task.p7"), "rb") as f:
        return base64.b64encode(f.read()).decode()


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

        pki = os.path.join(root, "pki")
        make_demo_pki(pki)
        settings = os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write(f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\n")
        package = signed_package(pki, "<getplugininfo/>")
        request = f'<task type="getplugininfo"><package-data>{package}</package-data></task>'
        for reply in ask(host, env, {"request": request, "tabid": "1"}):
            print(f"getplugininfo: response={reply['response']!r}")
            print(f"result document: {reply['result']}")


if __name__ == "__main__":
    main()
