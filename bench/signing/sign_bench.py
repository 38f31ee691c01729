#!/usr/bin/env python3
"""Whole-process sign-by-id round trip of an inline signed package (2048-bit
RSA, rsa-sha256, 1 MiB of data) through the host, in one run against:
  - `openssl dgst -sha256 -sign key.pem` over the same data (software key);
  - `pkcs11-tool --sign --mechanism SHA256-RSA-PKCS` over the same data
    (the same SoftHSM2 token key).
Prints the medians and their ratios.

Usage: sign_bench.py BUILD_BIN_DIR   (the folder with quiravel-signing-extension
and qse-test-host; the token leg uses the test host, whose only difference is
that the PIN dialog is answered from a script)."""
import base64
import hashlib
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "30"))
PIN = "1234"
TOKEN = "Bench Token"


def run(*argv, cwd, env=None):
    subprocess.run(list(argv), cwd=cwd, check=True, capture_output=True, env=env)


def softhsm_module():
    for path in ("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", "/usr/lib/softhsm/libsofthsm2.so"):
        if os.path.exists(path):
            return path
    sys.exit("SoftHSM2 module not found")


def private_env(root):
    """The environment of a host run whose home, settings, data and temporary
    folders are below root, without a display."""
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CONFIG_DIRS", "xdg"),
                      ("XDG_DATA_HOME", "data"), ("TMP", "tmp")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make_task_signer(pki):
    """A task-signing root in pki/roots and a code-signing signer s.pem/s.key under it."""
    os.makedirs(os.path.join(pki, "roots"), exist_ok=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
        "-days", "7", "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE", cwd=pki)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "s.key", "-out", "s.csr", "-subj", "/CN=S",
        cwd=pki)
    with open(os.path.join(pki, "s.ext"), "w") as f:
        f.write("keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", "s.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "7", "-extfile", "s.ext", "-out", "s.pem", cwd=pki)


def median_seconds(argv, stdin_bytes, env, cwd):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(argv, input=stdin_bytes, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                       cwd=cwd, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def identifier(folder, cert):
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], cwd=folder, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha1(der).digest()).decode()


def frame_for(pki, task):
    with open(os.path.join(pki, "task.xml"), "w") as f:
        f.write(task)
    run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer",
        "s.pem", "-inkey", "s.key", "-out", "task.p7", cwd=pki)
    package = base64.b64encode(open(os.path.join(pki, "task.p7"), "rb").read()).decode()
    request = '<task type="sign"><package-data>%s</package-data></task>' % package
    message = json.dumps({"request": request, "tabid": "1"}, separators=(",", ":")).encode()
    return struct.pack("<I", len(message)) + message


def check_ok(argv, frame, env):
    out = subprocess.run(argv, input=frame, capture_output=True, env=env).stdout
    assert b'signresponse result=\\"ok\\"' in out, out[:400]


def main():
    bindir = os.path.abspath(sys.argv[1])
    host = os.path.join(bindir, "quiravel-signing-extension")
    test_host = os.path.join(bindir, "qse-test-host")
    module = softhsm_module()
    with tempfile.TemporaryDirectory(prefix="qse-sign-bench-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        store = os.path.join(root, "store")
        os.makedirs(os.path.join(pki, "roots"))
        os.makedirs(store)
        os.makedirs(os.path.join(root, "tokens"))
        with open(os.path.join(root, "softhsm2.conf"), "w") as f:
            f.write(f"directories.tokendir = {root}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                    "slots.removable = false\n")
        env["SOFTHSM2_CONF"] = os.path.join(root, "softhsm2.conf")

        # Task signer chain, the software key, and the token key.
        make_task_signer(pki)
        usage = "keyUsage=critical,nonRepudiation,digitalSignature"
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{store}/soft.key", "-out",
            f"{store}/soft.crt", "-days", "7", "-subj", "/CN=Bench Soft", "-addext", usage, cwd=pki)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tok.key", "-out", "tok.crt",
            "-days", "7", "-subj", "/CN=Bench Token Key", "-addext", usage, cwd=pki)
        run("openssl", "pkey", "-in", "tok.key", "-pubout", "-out", "tok.pub", cwd=pki)
        run("softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--so-pin", "12345678", "--pin", PIN,
            cwd=pki, env=env)
        tool = ["pkcs11-tool", "--module", module, "--token-label", TOKEN, "--login", "--pin", PIN, "--id", "01"]
        for path, kind in (("tok.key", "privkey"), ("tok.crt", "cert"), ("tok.pub", "pubkey")):
            run(*tool, "--label", "bench", "--write-object", path, "--type", kind, cwd=pki, env=env)

        data = os.urandom(1 << 20)
        with open(os.path.join(pki, "data.bin"), "wb") as f:
            f.write(data)
        encoded = base64.b64encode(data).decode()
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension"))
        with open(os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension", "settings.ini"), "w") as f:
            f.write(f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\n"
                    f"Pkcs11Modules=sz:{module}\n")
        script = os.path.join(root, "dialogs")
        with open(script, "w") as f:
            f.write(f"password ok {PIN}\n")
        token_env = dict(env, QSE_DIALOG_SCRIPT=script)

        soft_frame = frame_for(pki, f'<sign><certificate id="{identifier(pki, store + "/soft.crt")}"/>'
                                    f'<data alg="rsa-sha256">{encoded}</data></sign>')
        token_frame = frame_for(pki, f'<sign><certificate id="{identifier(pki, "tok.crt")}"/>'
                                     f'<data alg="rsa-sha256">{encoded}</data></sign>')
        check_ok([host], soft_frame, env)
        check_ok([test_host], token_frame, token_env)

        host_soft = median_seconds([host, "chrome-extension://bench/"], soft_frame, env, pki)
        openssl_soft = median_seconds(["openssl", "dgst", "-sha256", "-sign", f"{store}/soft.key", "-out", "sig.bin",
                                       "data.bin"], b"", env, pki)
        host_token = median_seconds([test_host, "chrome-extension://bench/"], token_frame, token_env, pki)
        tool_token = median_seconds([*tool, "--sign", "--mechanism", "SHA256-RSA-PKCS", "-i", "data.bin", "-o",
                                     "sig.bin"], b"", env, pki)
        print(f"software key: host round trip {host_soft * 1000:8.2f} ms, openssl dgst -sign {openssl_soft * 1000:8.2f} ms"
              f" (medians of {RUNS})")
        print(f"software key: ratio {host_soft / openssl_soft:.2f}x (target <= 2.0x)")
        print(f"token key:    host round trip {host_token * 1000:8.2f} ms, pkcs11-tool --sign {tool_token * 1000:8.2f} ms"
              f" (medians of {RUNS})")
        print(f"token key:    ratio {host_token / tool_token:.2f}x (target <= 1.5x)")


if __name__ == "__main__":
    main()
