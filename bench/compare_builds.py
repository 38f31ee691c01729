#!/usr/bin/env python3
"""Whole-process round trips of two builds of the host, measured in one run
in alternating pairs, so that both see the same machine load:
  - control: an "app-version" request (no task, no dialog, no network);
  - sign: an inline signed package that signs 1 MiB by certificate id with
    a software key (2048-bit RSA, rsa-sha256).
Prints the median and quartiles of each build and of the per-pair ratio
B/A.

Usage: compare_builds.py A_BIN_DIR B_BIN_DIR   (each a build's bin folder)
BENCH_RUNS in the environment sets the number of pairs (default 40)."""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "signing"))
from sign_bench import (frame_for, identifier, make_soft_signer, make_task_signer, private_env, quartiles,  # noqa: E402
                        run, user_settings)

PAIRS = int(os.environ.get("BENCH_RUNS", "40"))


def once(argv, frame, env, cwd):
    start = time.perf_counter()
    subprocess.run(argv, input=frame, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=cwd,
                   check=True)
    return time.perf_counter() - start



def report(name, a, b):
    ratios = [y / x for x, y in zip(a, b)]
    qa, qb, qr = quartiles(a), quartiles(b), quartiles(ratios)
    print(f"{name}: A {qa[1] * 1000:7.2f} ms [{qa[0] * 1000:.2f}-{qa[2] * 1000:.2f}]  "
          f"B {qb[1] * 1000:7.2f} ms [{qb[0] * 1000:.2f}-{qb[2] * 1000:.2f}]  "
          f"B/A {qr[1]:.3f} [{qr[0]:.3f}-{qr[2]:.3f}]  ({len(ratios)} pairs)")


def main():
    hosts = [os.path.join(os.path.abspath(d), "quiravel-signing-extension") for d in sys.argv[1:3]]
    if len(hosts) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="qse-compare-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        store = os.path.join(root, "store")
        os.makedirs(os.path.join(pki, "roots"))
        os.makedirs(store)
        make_task_signer(pki)
        make_soft_signer(pki, store)
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\nPkcs11Modules=sz:\n")

        message = json.dumps({"request": "app-version", "tabid": "3"}, separators=(",", ":")).encode()
        control = struct.pack("<I", len(message)) + message
        data = os.urandom(1 << 20)
        sign = frame_for(pki, f'<sign><certificate id="{identifier(pki, store + "/soft.crt")}"/>'
                              f'<data alg="rsa-sha256">{base64.b64encode(data).decode()}</data></sign>')
        for host in hosts:
            out = subprocess.run([host, "chrome-extension://bench/"], input=sign, capture_output=True, env=env).stdout
            assert b'signresponse result=\\"ok\\"' in out, (host, out[:400])

        for name, frame in (("control", control), ("sign 1 MiB", sign)):
            times = ([], [])
            for i in range(PAIRS):
                order = (0, 1) if i % 2 == 0 else (1, 0)
                for k in order:
                    times[k].append(once([hosts[k], "chrome-extension://bench/"], frame, env, pki))
            report(name, *times)


if __name__ == "__main__":
    main()
