#!/usr/bin/env python3
"""Whole-process listcerts (JSON list, a filter of ten calls) on software
stores of 100, 1,000 and 10,000 certificates, and `openssl storeutl -noout
-certs` over one file holding the same 1,000 certificates. Prints medians,
the cost per certificate and the ratios.

usage: listcerts_bench.py HOST_EXE MAKE_STORE_EXE"""
import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signing"))
from sign_bench import private_env, user_settings  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "15"))
SIZES = (100, 1000, 10000)
# Ten calls: And, StrCmp, IssuerStr, Not, IsEmpty, SubjectStr, ContainsSubstr,
# IssuerStr, Or, QStatusParam (the last walks every certificate).
FILTER = ("And(StrCmp(IssuerStr(o),{Bench CA}),Not(IsEmpty(SubjectStr(2.5.4.3))),"
          "ContainsSubstr(IssuerStr(),{Bench}),Or(QStatusParam(false)))")


def median_seconds(argv, stdin_bytes, env, runs=RUNS):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(argv, input=stdin_bytes, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                              check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times), done.stdout


def frame(obj):
    data = json.dumps(obj, separators=(",", ":")).encode()
    return struct.pack("<I", len(data)) + data


def listed_count(out):
    """Joins the reply frames and counts the certificates of the list."""
    result, at = "", 0
    while at + 4 <= len(out):
        (n,) = struct.unpack("<I", out[at:at + 4])
        result += json.loads(out[at + 4:at + 4 + n])["result"]
        at += 4 + n
    start = result.index(">", result.index("<listcerts")) + 1
    return len(json.loads(result[start:result.rindex("</listcerts>")]))


def main():
    host, make_store = sys.argv[1], sys.argv[2]
    medians = {}
    with tempfile.TemporaryDirectory(prefix="qse-bench-certs-") as root:
        for size in SIZES:
            data = os.path.join(root, str(size))
            subprocess.run([make_store, data, str(size)], check=True)
            task = os.path.join(data, "task.xml")
            with open(task, "w") as f:
                f.write('<listcerts><certificate filter="%s" format="JSON"/></listcerts>' % FILTER)
            subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", task,
                            "-signer", os.path.join(data, "signer.pem"), "-inkey", os.path.join(data, "signer.key"),
                            "-out", task + ".p7"], check=True, capture_output=True)
            package = open(task + ".p7", "rb").read()

            env = private_env(data)
            # Only the software store: no PKCS#11 module is loaded.
            user_settings(env, "[Platform]\nTrustedRootsDir=sz:%s/roots\nCertStoreDir=sz:%s/store\n"
                               "Pkcs11Modules=sz:\n" % (data, data))
            request = ('<task type="listcerts"><package-data>%s</package-data></task>'
                       % base64.b64encode(package).decode())
            message = frame({"request": request, "tabid": "1"})
            runs = RUNS if size < 10000 else max(3, RUNS // 3)
            medians[size], out = median_seconds([host, "chrome-extension://bench/"], message, env, runs)
            count = listed_count(out)
            if count != size:
                sys.exit("listed %d of %d certificates" % (count, size))
            print("listcerts %6d certificates: %8.1f ms, %6.1f us per certificate"
                  % (size, medians[size] * 1e3, medians[size] / size * 1e6))
            if size == 1000:
                medians["storeutl"], _ = median_seconds(
                    ["openssl", "storeutl", "-noout", "-certs", os.path.join(data, "all.pem")], b"", env)
                print("openssl storeutl  1000 certificates: %8.1f ms" % (medians["storeutl"] * 1e3))

    print("ratio 10,000 / 1,000 certificates: %.2f (limit 12)" % (medians[10000] / medians[1000]))
    print("ratio 1,000 / 100 certificates:    %.2f" % (medians[1000] / medians[100]))
    print("ratio listcerts / storeutl at 1,000: %.2f (limit 3)" % (medians[1000] / medians["storeutl"]))


if __name__ == "__main__":
    main()
