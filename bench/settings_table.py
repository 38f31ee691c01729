#!/usr/bin/env python3
"""The benchmark table at the user's own settings (the default SystemTrustStore;
home, settings, stores and temporary files private), whole process, each row in
alternating pairs against its reference command:

  sign 1k / 1M / 16M   sign by certificate id (inline signed package, software
                       2048-bit RSA key, rsa-sha256) vs `openssl dgst -sha256 -sign`;
                       16 MiB also reports the peak memory against the data size
  download 64M         a task URL whose signed package is 64 MiB, fetched by the
                       host from 127.0.0.1 and run, vs `curl -s -o /dev/null`;
                       with the peak memory against the package size
  listcerts 1000       JSON listcerts over a software store of 1,000 certificates
                       vs `openssl storeutl -noout -certs` over one PEM file of them
  app-version          the control round trip vs the bare C host (minimal_host.c)
  download-tls 1k      (extra) a task URL over https with a small package, vs
                       `curl --cacert`: what verifying a server costs per task

Prints, per row and build, the median and quartiles of the build, of the
reference and of the per-pair ratio build/reference. Given several builds, each
round runs the reference and every build in turn (the order alternating), so
that builds measured in one run see the same machine load.

usage: settings_table.py BIN_DIR [BIN_DIR...]   (each a build's bin folder, with
       quiravel-signing-extension, qse_minimal_host and qse_bench_make_store)
BENCH_RUNS sets the rounds per row (default 21); BENCH_ROWS a comma-separated
subset of the rows (sign1k,sign1m,sign16m,download,tlsdownload,listcerts,control)."""
import base64
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "signing"))
sys.path.insert(0, os.path.join(HERE, "certs"))
from sign_bench import (frame_for, identifier, make_soft_signer, make_task_signer, private_env, quartiles,  # noqa: E402
                        run, user_settings)
from listcerts_bench import FILTER, frame, listed_count  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_RUNS", "21"))
ALL_ROWS = ("sign1k", "sign1m", "sign16m", "download", "tlsdownload", "listcerts", "control")
ROWS = [r for r in os.environ.get("BENCH_ROWS", ",".join(ALL_ROWS)).split(",") if r]
LOCAL_SERVER = os.path.join(HERE, "..", "tests", "support", "local_server.py")
MIB = 1 << 20


PEAK_RSS_SOURCE = os.path.join(HERE, "..", "tests", "support", "peak_rss_main.cpp")
PEAK_RSS = None  # built into the temporary folder by main()


def measured(argv, stdin_bytes, env, cwd, peak=False):
    """Wall seconds and, with peak, the peak resident memory (bytes) of one run.
    A child of this process would inherit this process's own peak, which the
    kernel carries over the exec; the small launcher starts it from almost nothing."""
    if peak:
        out = os.path.join(os.path.dirname(PEAK_RSS), "peak.txt")
        argv = [PEAK_RSS, out, shutil.which(argv[0]) or argv[0]] + list(argv[1:])
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env, cwd=cwd)
    try:
        if stdin_bytes:
            child.stdin.write(stdin_bytes)
        child.stdin.close()
    except BrokenPipeError:
        pass
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with {child.returncode}")
    if not peak:
        return seconds, 0
    with open(out) as f:
        return seconds, int(f.read()) * 1024



def ms(q):
    return f"{q[1] * 1000:8.2f} ms [{q[0] * 1000:.2f}-{q[2] * 1000:.2f}]"


class Row:
    """One line of the table: a reference command and the host run of each build."""

    def __init__(self, name, reference, hosts, payload=None):
        self.name, self.reference, self.hosts, self.payload = name, reference, hosts, payload

    def measure(self, labels):
        ref_t, ref_m = [], []
        times = [[] for _ in self.hosts]
        peaks = [[] for _ in self.hosts]
        for i in range(ROUNDS):
            legs = [-1] + list(range(len(self.hosts)))
            if i % 2:
                legs.reverse()
            for k in legs:
                argv, stdin_bytes, env, cwd = self.reference if k < 0 else self.hosts[k]
                t, m = measured(argv, stdin_bytes, env, cwd, peak=self.payload is not None)
                if k < 0:
                    ref_t.append(t)
                    ref_m.append(m)
                else:
                    times[k].append(t)
                    peaks[k].append(m)
        ref = quartiles(ref_t)
        for k, label in enumerate(labels):
            ratio = quartiles([y / x for x, y in zip(ref_t, times[k])])
            line = (f"{self.name:<14} {label:<12} host {ms(quartiles(times[k]))}  ref {ms(ref)}  "
                    f"ratio {ratio[1]:5.2f}x [{ratio[0]:.2f}-{ratio[2]:.2f}]")
            if self.payload:
                peak = statistics.median(peaks[k])
                line += (f"  peak {peak / MIB:6.1f} MiB = {peak / self.payload:.2f}x data"
                         f" (ref {statistics.median(ref_m) / MIB:.1f} MiB)")
            print(line, flush=True)


def write_settings(env, lines):
    # No SystemTrustStore line: the user's default.
    user_settings(env, "[Platform]\n" + lines)


def check(argv, stdin_bytes, env, cwd, expected):
    out = subprocess.run(argv, input=stdin_bytes, capture_output=True, env=env, cwd=cwd).stdout
    if expected not in out:
        sys.exit(f"{argv[0]}: unexpected reply {out[:400]!r}")
    return out


class Server:
    """tests/support/local_server.py serving a folder on 127.0.0.1."""

    def __init__(self, docroot, tls=()):
        self.scheme = "https" if tls else "http"
        self.process = subprocess.Popen([sys.executable, LOCAL_SERVER, "--docroot", docroot, *tls],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            sys.exit("local server did not start")
        self.port = int(line.split()[1])

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def close(self):
        self.process.terminate()
        self.process.wait()


def sign_rows(root, hosts):
    env = private_env(os.path.join(root, "sign"))
    pki = os.path.join(root, "sign", "pki")
    store = os.path.join(root, "sign", "store")
    os.makedirs(os.path.join(pki, "roots"))
    os.makedirs(store)
    make_task_signer(pki)
    make_soft_signer(pki, store)
    write_settings(env, f"TrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\nPkcs11Modules=sz:\n")
    cert_id = identifier(pki, store + "/soft.crt")
    rows = []
    for name, size in (("sign1k", 1024), ("sign1m", MIB), ("sign16m", 16 * MIB)):
        if name not in ROWS:
            continue
        data = os.urandom(size)
        path = os.path.join(pki, f"{name}.bin")
        with open(path, "wb") as f:
            f.write(data)
        task = (f'<sign><certificate id="{cert_id}"/>'
                f'<data alg="rsa-sha256">{base64.b64encode(data).decode()}</data></sign>')
        sign = frame_for(pki, task)
        for host in hosts:
            check([host, "chrome-extension://bench/"], sign, env, pki, b'signresponse result=\\"ok\\"')
        reference = (["openssl", "dgst", "-sha256", "-sign", f"{store}/soft.key", "-out", "sig.bin", path], b"",
                     env, pki)
        rows.append(Row(name, reference, [([h, "chrome-extension://bench/"], sign, env, pki) for h in hosts],
                        size if size >= 16 * MIB else None))
    return rows


def download_row(root, hosts, servers, tls):
    """A task URL: a 64 MiB signed sign task over http, or (tls) a small one over
    https from a server whose root is among the task-signing roots, which are
    also trusted for TLS, so that the system's roots are never needed."""
    name = "tls-download" if tls else "download"
    base = os.path.join(root, name)
    env = private_env(base)
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(proxy, None)
    env["no_proxy"] = "127.0.0.1"
    pki = os.path.join(base, "pki")
    store = os.path.join(base, "store")
    docroot = os.path.join(base, "docroot")
    for d in (os.path.join(pki, "roots"), store, docroot):
        os.makedirs(d)
    make_task_signer(pki)
    make_soft_signer(pki, store)
    write_settings(env, f"TrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\nPkcs11Modules=sz:\n")
    # A sign task whose Base64 data make the signed package 64 MiB (1 KiB of data over TLS).
    head = f'<sign><certificate id="{identifier(pki, store + "/soft.crt")}"/><data alg="rsa-sha256">'
    tail = "</data></sign>"
    size = 1024 if tls else (64 * MIB - 4096 - len(head) - len(tail)) // 4 * 3
    with open(os.path.join(pki, "task.xml"), "w") as f:
        f.write(head + base64.b64encode(os.urandom(size)).decode() + tail)
    run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer", "s.pem",
        "-inkey", "s.key", "-out", os.path.join(docroot, "task.p7"), cwd=pki)
    package = os.path.getsize(os.path.join(docroot, "task.p7"))
    curl = ["curl", "-s", "--noproxy", "*", "-o", "/dev/null"]
    options = ()
    if tls:
        with open(os.path.join(pki, "tls.ext"), "w") as f:
            f.write("extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tls.key", "-out", "tls.csr", "-subj",
            "/CN=127.0.0.1", cwd=pki)
        run("openssl", "x509", "-req", "-in", "tls.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "7", "-extfile", "tls.ext", "-out", "tls.pem", cwd=pki)
        options = ("--cert", os.path.join(pki, "tls.pem"), "--key", os.path.join(pki, "tls.key"))
        curl += ["--cacert", os.path.join(pki, "roots", "ca.pem")]
    server = Server(docroot, options)
    servers.append(server)
    url = server.url("/files/task.p7")
    request = f"<task type=\"sign\"><stock><task-url>{url}</task-url><taskid>T1</taskid></stock></task>"
    message = frame({"request": request, "tabid": "1"})
    for host in hosts:
        check([host, "chrome-extension://bench/"], message, env, pki, b'signresponse result=\\"ok\\"')
    subprocess.run(curl + [url], check=True)
    label = "download-tls-1k" if tls else "download64m"
    return [Row(label, (curl + [url], b"", env, pki),
                [([h, "chrome-extension://bench/"], message, env, pki) for h in hosts], None if tls else package)]


def listcerts_row(root, bindirs, hosts):
    data = os.path.join(root, "listcerts")
    subprocess.run([os.path.join(bindirs[0], "qse_bench_make_store"), data, "1000"], check=True)
    env = private_env(data)
    task = os.path.join(data, "task.xml")
    with open(task, "w") as f:
        f.write('<listcerts><certificate filter="%s" format="JSON"/></listcerts>' % FILTER)
    run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", task, "-signer",
        os.path.join(data, "signer.pem"), "-inkey", os.path.join(data, "signer.key"), "-out", task + ".p7", cwd=data)
    write_settings(env, f"TrustedRootsDir=sz:{data}/roots\nCertStoreDir=sz:{data}/store\nPkcs11Modules=sz:\n")
    package = open(task + ".p7", "rb").read()
    request = f'<task type="listcerts"><package-data>{base64.b64encode(package).decode()}</package-data></task>'
    message = frame({"request": request, "tabid": "1"})
    for host in hosts:
        out = check([host, "chrome-extension://bench/"], message, env, data, b"listcerts")
        if listed_count(out) != 1000:
            sys.exit(f"{host}: listed {listed_count(out)} of 1000 certificates")
    reference = (["openssl", "storeutl", "-noout", "-certs", os.path.join(data, "all.pem")], b"", env, data)
    return [Row("listcerts1000", reference, [([h, "chrome-extension://bench/"], message, env, data) for h in hosts])]


def control_row(root, bindirs, hosts):
    base = os.path.join(root, "control")
    env = private_env(base)
    write_settings(env, f"TrustedRootsDir=sz:{base}/roots\nCertStoreDir=sz:{base}/store\nPkcs11Modules=sz:\n")
    message = frame({"request": "app-version", "tabid": "3"})
    for host in hosts:
        check([host, "chrome-extension://bench/"], message, env, base, b"app-version")
    minimal = os.path.join(bindirs[0], "qse_minimal_host")
    reference = ([minimal, "chrome-extension://bench/"], message, env, base)
    return [Row("app-version", reference, [([h, "chrome-extension://bench/"], message, env, base) for h in hosts])]


def main():
    bindirs = [os.path.abspath(d) for d in sys.argv[1:]]
    if not bindirs:
        sys.exit(__doc__)
    hosts = [os.path.join(d, "quiravel-signing-extension") for d in bindirs]
    # The build's folder, or its source folder when builds share the folder's name.
    labels = [os.path.basename(os.path.dirname(d)) for d in bindirs]
    if len(set(labels)) < len(labels):
        labels = [os.path.basename(os.path.dirname(os.path.dirname(d))) for d in bindirs]
    trust = "/etc/ssl/certs"
    print(f"{ROUNDS} rounds per row; default SystemTrustStore ({trust}"
          f"{', hashed folder' if os.path.isdir(trust) else ', missing'}); host runs: " + ", ".join(bindirs))
    servers = []
    global PEAK_RSS
    with tempfile.TemporaryDirectory(prefix="qse-settings-table-") as root:
        PEAK_RSS = os.path.join(root, "peak-rss")
        subprocess.run(["c++", "-O2", "-o", PEAK_RSS, PEAK_RSS_SOURCE], check=True)
        try:
            rows = sign_rows(root, hosts)
            if "download" in ROWS:
                rows += download_row(root, hosts, servers, False)
            if "tlsdownload" in ROWS:
                rows += download_row(root, hosts, servers, True)
            if "listcerts" in ROWS:
                rows += listcerts_row(root, bindirs, hosts)
            if "control" in ROWS:
                rows += control_row(root, bindirs, hosts)
            for row in rows:
                row.measure(labels)
        finally:
            for server in servers:
                server.close()


if __name__ == "__main__":
    main()
