#!/usr/bin/env python3
"""Whole-process createcertrequest round trip (2048-bit key, password
answered from a dialog script) through the test host, in alternating pairs
with `openssl req -new -newkey rsa:2048` writing an encrypted key (PKCS #8,
AES-256-CBC, PBKDF2). Key generation dominates both; the ratio shows the
cost of everything else. Prints the medians and the median per-pair ratio.

Usage: certrequest_bench.py BUILD_BIN_DIR   (the folder with qse-test-host)
BENCH_RUNS in the environment sets the number of pairs (default 20)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signing"))
from sign_bench import frame_for, make_task_signer, private_env, run, user_settings  # noqa: E402

PAIRS = int(os.environ.get("BENCH_RUNS", "20"))
PASSWORD = "Bench pass 1"


def once(argv, stdin_bytes, env, cwd, expect=None):
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin_bytes, capture_output=True, env=env, cwd=cwd, check=True)
    elapsed = time.perf_counter() - start
    if expect is not None:
        assert expect in done.stdout, done.stdout[:400]
    return elapsed


def main():
    test_host = os.path.join(os.path.abspath(sys.argv[1]), "qse-test-host")
    with tempfile.TemporaryDirectory(prefix="qse-certrequest-bench-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        os.makedirs(os.path.join(pki, "roots"))
        make_task_signer(pki)
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\n")
        script = os.path.join(root, "dialogs")
        with open(script, "w") as f:
            f.write(f"password ok {PASSWORD}\n")
        host_env = dict(env, QSE_DIALOG_SCRIPT=script)
        frame = frame_for(pki, '<createcertrequest><certinfo pvklen="2048"><subject>'
                               '<attribute oid="2.5.4.6">CZ</attribute><attribute oid="2.5.4.3">Bench User</attribute>'
                               '</subject></certinfo></createcertrequest>')
        host_argv = [test_host, "chrome-extension://bench/"]
        openssl_argv = ["openssl", "req", "-new", "-newkey", "rsa:2048", "-keyout", "key.pem", "-passout",
                        f"pass:{PASSWORD}", "-subj", "/C=CZ/CN=Bench User", "-utf8", "-sha256", "-out", "req.pem"]
        once(host_argv, frame, host_env, pki, expect=b'certrequest result=\\"ok\\"')
        host_times, openssl_times, ratios = [], [], []
        for _ in range(PAIRS):
            h = once(host_argv, frame, host_env, pki)
            o = once(openssl_argv, b"", env, pki)
            host_times.append(h)
            openssl_times.append(o)
            ratios.append(h / o)
        print(f"createcertrequest round trip {statistics.median(host_times) * 1000:8.1f} ms, "
              f"openssl req -newkey rsa:2048 {statistics.median(openssl_times) * 1000:8.1f} ms, "
              f"median ratio {statistics.median(ratios):.2f} ({PAIRS} pairs)")


if __name__ == "__main__":
    main()
