#!/usr/bin/env python3
"""Whole-process round trip of an inline signed getplugininfo package through
the host, against `openssl cms -verify` of the same package with the same
trust store, in one run. Prints the medians and their ratio."""
import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "signing"))
from sign_bench import private_env, user_settings  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "40"))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def median_seconds(argv, stdin_bytes, env):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(argv, input=stdin_bytes, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                       check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="qse-bench-") as root:
        pki = os.path.join(root, "pki")
        os.makedirs(os.path.join(pki, "roots"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
                "-days", "7", "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE", cwd=pki)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "s.key", "-out", "s.csr", "-subj", "/CN=S",
                cwd=pki)
        openssl("x509", "-req", "-in", "s.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "7", "-out", "s.pem", cwd=pki)
        with open(os.path.join(pki, "task.xml"), "w") as f:
            f.write("<getplugininfo/>")
        openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer", "s.pem",
                "-inkey", "s.key", "-out", "task.p7", cwd=pki)
        package = open(os.path.join(pki, "task.p7"), "rb").read()

        env = private_env(root)
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\n")

        request = '<task type="getplugininfo"><package-data>%s</package-data></task>' % base64.b64encode(package).decode()
        message = json.dumps({"request": request, "tabid": "1"}, separators=(",", ":")).encode()
        frame = struct.pack("<I", len(message)) + message
        check = subprocess.run([host], input=frame, capture_output=True, env=env)
        assert b'result=\\"ok\\"' in check.stdout, check.stdout

        host_s = median_seconds([host, "chrome-extension://bench/"], frame, env)
        openssl_s = median_seconds(["openssl", "cms", "-verify", "-inform", "DER", "-in", os.path.join(pki, "task.p7"),
                                    "-CAfile", os.path.join(pki, "roots/ca.pem"), "-purpose", "any", "-out",
                                    os.devnull], b"", env)
        print(f"host round trip      {host_s * 1000:8.2f} ms (median of {RUNS})")
        print(f"openssl cms -verify  {openssl_s * 1000:8.2f} ms (median of {RUNS})")
        print(f"ratio                {host_s / openssl_s:8.2f}x (target <= 1.5x)")


if __name__ == "__main__":
    main()
