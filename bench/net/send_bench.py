#!/usr/bin/env python3
"""Whole-process send task through native messaging: an inline signed package
whose send task posts a 16 MiB body to a loopback HTTP server, against
`curl -s --data-binary @file -o /dev/null` of the same body to the same
server, in alternating pairs in one run. Prints median and quartiles of both,
the median and quartiles of the per-pair time ratio and the host's peak memory
against the body (measured by qse-peak-rss, so each BUILD_BIN_DIR is a build
with the tests). Given several builds, each round runs curl and every build
in turn, the order alternating, so that the builds see the same load.

Usage: send_bench.py BUILD_BIN_DIR [BUILD_BIN_DIR...]"""
import base64
import importlib.util
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "21"))
BODY = 16 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The private environment and the task signer of the signing benchmark.
_spec = importlib.util.spec_from_file_location("sign_bench", os.path.join(SOURCE, "bench", "signing", "sign_bench.py"))
sign_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sign_bench)


def timed(argv, stdin_bytes, env):
    """Wall time of one run (and the peak resident memory the kernel reports)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env)
    if stdin_bytes:
        proc.stdin.write(stdin_bytes)
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} ended with {proc.returncode}")
    return elapsed, usage.ru_maxrss



def main():
    bindirs = [os.path.abspath(d) for d in sys.argv[1:]]
    if not bindirs:
        sys.exit(__doc__)
    hosts = [os.path.join(d, "quiravel-signing-extension") for d in bindirs]
    with tempfile.TemporaryDirectory(prefix="qse-send-bench-") as root:
        env = sign_bench.private_env(root)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        pki = os.path.join(root, "pki")
        sign_bench.make_task_signer(pki)
        sign_bench.user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\n")

        server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests", "support", "local_server.py")],
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            url = f"http://127.0.0.1:{port}/post/bench"
            data = os.urandom(BODY)
            body_file = os.path.join(root, "body.bin")
            with open(body_file, "wb") as f:
                f.write(data)
            task = f'<send url="{url}" headers="Content-Type: application/octet-stream">' \
                   f'{base64.b64encode(data).decode()}</send>'
            with open(os.path.join(pki, "task.xml"), "w") as f:
                f.write(task)
            sign_bench.run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml",
                           "-signer", "s.pem", "-inkey", "s.key", "-out", "task.p7", cwd=pki)
            package = base64.b64encode(open(os.path.join(pki, "task.p7"), "rb").read()).decode()
            request = '<task type="send"><package-data>%s</package-data></task>' % package
            message = json.dumps({"request": request, "tabid": "1"}, separators=(",", ":")).encode()
            frame = struct.pack("<I", len(message)) + message

            for host in hosts:
                check = subprocess.run([host, "chrome-extension://bench/"], input=frame, capture_output=True, env=env)
                assert b'sendresult result=\\"ok\\" retcode=\\"200\\"' in check.stdout, check.stdout[:400]

            curl_argv = ["curl", "-s", "--data-binary", "@" + body_file, "-o", "/dev/null", url]
            host_t = {host: [] for host in hosts}
            curl_t = []
            for round_number in range(RUNS):
                t, _ = timed(curl_argv, b"", env)
                curl_t.append(t)
                for host in (hosts if round_number % 2 == 0 else hosts[::-1]):
                    t, _ = timed([host, "chrome-extension://bench/"], frame, env)
                    host_t[host].append(t)
            # Measured by the tests' launcher: a child of this script would
            # report this script's own peak, which holds the frame.
            peaks = {host: statistics.median(
                sign_bench.peak_kib(bindir, [host, "chrome-extension://bench/"], frame, env, root)[0]
                for _ in range(3)) * 1024 for bindir, host in zip(bindirs, hosts)}
        finally:
            server.terminate()
            server.wait()

        cq = sign_bench.quartiles(curl_t)
        print(f"body                 {BODY / (1 << 20):.0f} MiB, {RUNS} rounds")
        print(f"curl --data-binary   median {cq[1] * 1000:8.1f} ms  (quartiles {cq[0] * 1000:.1f} .. {cq[2] * 1000:.1f})")
        for bindir, host in zip(bindirs, hosts):
            hq = sign_bench.quartiles(host_t[host])
            rq = sign_bench.quartiles([h / c for h, c in zip(host_t[host], curl_t)])
            print(bindir)
            print(f"  host send task     median {hq[1] * 1000:8.1f} ms  (quartiles {hq[0] * 1000:.1f} .. {hq[2] * 1000:.1f})")
            print(f"  time ratio         {rq[1]:8.2f}x [{rq[0]:.2f}-{rq[2]:.2f}] per pair (target <= 1.5x)")
            print(f"  host peak memory   {peaks[host] / (1 << 20):8.1f} MiB = {peaks[host] / BODY:.2f}x the body (target <= 3x)")


if __name__ == "__main__":
    main()
