#!/usr/bin/env python3
"""Whole-process attachment of a large file (100 MiB by default) through
native messaging: the test host, whose open-file dialog is answered from a
script, against `base64 -w0 FILE > /dev/null` of the same file, in
alternating pairs. Prints the medians and quartiles of the time and of the
peak memory, and the ratios (targets: time <= 3x, peak memory <= 3x the
file size).

Usage: attachment_bench.py BUILD_BIN_DIR   (the folder with qse-test-host and qse-peak-rss)
BENCH_RUNS sets the number of pairs (default 10), BENCH_MIB the file size."""
import base64
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signing"))
from sign_bench import frame_for, make_task_signer, private_env, quartiles, user_settings  # noqa: E402

PAIRS = int(os.environ.get("BENCH_RUNS", "10"))
MIB = int(os.environ.get("BENCH_MIB", "100"))


def measured(peak_rss, argv, stdin_bytes, env, stdout):
    """Wall time in seconds and peak resident memory in bytes of one process,
    started through qse-peak-rss: a child of this script would inherit the
    script's own peak."""
    with tempfile.TemporaryFile() as stdin, tempfile.NamedTemporaryFile("r") as peak:
        stdin.write(stdin_bytes)
        stdin.seek(0)
        start = time.perf_counter()
        subprocess.run([peak_rss, peak.name, *argv], stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, env=env,
                       check=True)
        elapsed = time.perf_counter() - start
        return elapsed, int(peak.read()) * 1024


def joined_result(out):
    """The result texts of the reply frames, joined in order."""
    parts, pos = [], 0
    while pos < len(out):
        (length,) = struct.unpack_from("<I", out, pos)
        parts.append(json.loads(out[pos + 4:pos + 4 + length])["result"])
        pos += 4 + length
    return "".join(parts)



def main():
    bindir = os.path.abspath(sys.argv[1])
    test_host = os.path.join(bindir, "qse-test-host")
    peak_rss = os.path.join(bindir, "qse-peak-rss")
    with tempfile.TemporaryDirectory(prefix="qse-attachment-bench-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        make_task_signer(pki)
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\n")
        data = os.urandom(MIB << 20)
        path = os.path.join(root, "attachment.bin")
        with open(path, "wb") as f:
            f.write(data)
        script = os.path.join(root, "dialogs")
        with open(script, "w") as f:
            f.write(f"openfile {path}\n")
        host_env = dict(env, QSE_DIALOG_SCRIPT=script)
        frame = frame_for(pki, "<attachment/>")
        host_argv = [test_host, "chrome-extension://bench/"]
        base64_argv = [shutil.which("base64"), "-w0", path]

        # Once with the reply read back: the whole file arrives.
        out = subprocess.run(host_argv, input=frame, capture_output=True, env=host_env, check=True).stdout
        expected = '<attachment result="ok" name="attachment.bin">' + base64.b64encode(data).decode() + "</attachment>"
        assert joined_result(out) == expected, "the attachment did not arrive whole"
        del out, expected, data

        host_t, host_m, b64_t, b64_m, ratios = [], [], [], [], []
        with open(os.devnull, "wb") as null:
            for _ in range(PAIRS):
                t, m = measured(peak_rss, host_argv, frame, host_env, null)
                bt, bm = measured(peak_rss, base64_argv, b"", env, null)
                host_t.append(t)
                host_m.append(m)
                b64_t.append(bt)
                b64_m.append(bm)
                ratios.append(t / bt)
        size = MIB << 20
        ms = [f"{v * 1000:.0f}" for v in quartiles(host_t)]
        bs = [f"{v * 1000:.0f}" for v in quartiles(b64_t)]
        hm = [f"{v / (1 << 20):.0f}" for v in quartiles(host_m)]
        bm = [f"{v / (1 << 20):.0f}" for v in quartiles(b64_m)]
        print(f"{MIB} MiB attachment, {PAIRS} alternating pairs; quartiles q1/median/q3")
        print(f"host (native messaging)  time {'/'.join(ms)} ms, peak memory {'/'.join(hm)} MiB")
        print(f"base64 -w0 > /dev/null   time {'/'.join(bs)} ms, peak memory {'/'.join(bm)} MiB")
        print(f"time ratio   {statistics.median(ratios):.2f}x (median of the pairs' ratios; target <= 3x)")
        print(f"memory ratio {statistics.median(host_m) / size:.2f}x the file size (target <= 3x)")


if __name__ == "__main__":
    main()
