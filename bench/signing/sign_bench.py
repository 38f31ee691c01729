#!/usr/bin/env python3
"""Whole-process sign-by-id round trip of an inline signed package (2048-bit
RSA, rsa-sha256, 1 MiB of data) through the host, in one run against:
  - `openssl dgst -sha256 -sign key.pem` over the same data (software key);
  - `pkcs11-tool --sign --mechanism SHA256-RSA-PKCS` over the same data
    (the same SoftHSM2 token key).
Prints the medians and their ratios.

Usage: sign_bench.py BUILD_BIN_DIR [--large]   (the folder with quiravel-signing-extension
and qse-test-host; the token leg uses the test host, whose only difference is
that the PIN dialog is answered from a script). With --large instead: sign by
id of 1 KiB, 1 MiB and 16 MiB against openssl dgst, a 40 MiB data text near
the frame limit, and a 64 MiB task download against curl, with the host's
peak memory, at the user's settings (see large())."""
import base64
import hashlib
import json
import os
import shutil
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


def make_soft_signer(pki, store):
    """A 2048-bit RSA signing certificate with its key in a software store
    folder (soft.crt, soft.key), made in the pki folder."""
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{store}/soft.key", "-out",
        f"{store}/soft.crt", "-days", "7", "-subj", "/CN=Bench Soft", "-addext",
        "keyUsage=critical,nonRepudiation,digitalSignature", cwd=pki)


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


KEY_USAGE = "keyUsage=critical,nonRepudiation,digitalSignature"


def make_token_key(root, pki, env, module):
    """A SoftHSM2 token of its own under root (SOFTHSM2_CONF set in env) with
    an RSA key and its certificate tok.crt in pki, id 01; gives the
    pkcs11-tool command that logs in to it."""
    with open(os.path.join(root, "softhsm2.conf"), "w") as f:
        f.write(f"directories.tokendir = {root}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                "slots.removable = false\n")
    env["SOFTHSM2_CONF"] = os.path.join(root, "softhsm2.conf")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tok.key", "-out", "tok.crt",
        "-days", "7", "-subj", "/CN=Bench Token Key", "-addext", KEY_USAGE, cwd=pki)
    run("openssl", "pkey", "-in", "tok.key", "-pubout", "-out", "tok.pub", cwd=pki)
    run("softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--so-pin", "12345678", "--pin", PIN,
        cwd=pki, env=env)
    tool = ["pkcs11-tool", "--module", module, "--token-label", TOKEN, "--login", "--pin", PIN, "--id", "01"]
    for path, kind in (("tok.key", "privkey"), ("tok.crt", "cert"), ("tok.pub", "pubkey")):
        run(*tool, "--label", "bench", "--write-object", path, "--type", kind, cwd=pki, env=env)
    return tool


def pin_answering_env(root, env):
    """The environment of the test host with its PIN dialog answered."""
    script = os.path.join(root, "dialogs")
    with open(script, "w") as f:
        f.write(f"password ok {PIN}\n")
    return dict(env, QSE_DIALOG_SCRIPT=script)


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
        # Task signer chain, the software key, and the token key.
        make_task_signer(pki)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{store}/soft.key", "-out",
            f"{store}/soft.crt", "-days", "7", "-subj", "/CN=Bench Soft", "-addext", KEY_USAGE, cwd=pki)
        tool = make_token_key(root, pki, env, module)

        data = os.urandom(1 << 20)
        with open(os.path.join(pki, "data.bin"), "wb") as f:
            f.write(data)
        encoded = base64.b64encode(data).decode()
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\n"
                           f"Pkcs11Modules=sz:{module}\n")
        token_env = pin_answering_env(root, env)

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


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def timed(argv, stdin_bytes, env, cwd):
    start = time.perf_counter()
    subprocess.run(argv, input=stdin_bytes, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=cwd,
                   check=True)
    return time.perf_counter() - start


def peak_kib(bindir, argv, stdin_bytes, env, cwd):
    """Peak resident memory of one run and its standard output. The program
    is started by the tests' small launcher: started from here it would
    inherit this script's own peak across its exec."""
    report = os.path.join(cwd, "peak.txt")
    program = shutil.which(argv[0]) or argv[0]
    out = subprocess.run([os.path.join(bindir, "qse-peak-rss"), report, program, *argv[1:]], input=stdin_bytes,
                         capture_output=True, env=env, cwd=cwd, check=True).stdout
    with open(report) as f:
        return int(f.read()), out


def compare(name, data_bytes, bindir, ours, theirs, other, stdin_bytes, env, cwd, runs):
    """Alternating pairs (the order swapped every other pair) of the host's
    run and the other program's, then the peak memory of each (median of 3)."""
    times = ([], [])
    for i in range(runs):
        for k in ((0, 1) if i % 2 == 0 else (1, 0)):
            times[k].append(timed((ours, theirs)[k], stdin_bytes if k == 0 else b"", env, cwd))
    peaks = [statistics.median(peak_kib(bindir, argv, stdin_bytes if k == 0 else b"", env, cwd)[0] for _ in range(3))
             for k, argv in enumerate((ours, theirs))]
    ratios = [a / b for a, b in zip(*times)]
    h, o, r = quartiles(times[0]), quartiles(times[1]), quartiles(ratios)
    print(f"{name}: host {h[1] * 1000:8.2f} ms [{h[0] * 1000:.2f}-{h[2] * 1000:.2f}], {other} {o[1] * 1000:8.2f} ms "
          f"[{o[0] * 1000:.2f}-{o[2] * 1000:.2f}], ratio {r[1]:.2f}x [{r[0]:.2f}-{r[2]:.2f}] ({runs} pairs); "
          f"peak host {peaks[0] / 1024:.1f} MiB = {peaks[0] * 1024 / data_bytes:.2f}x the data, {other} "
          f"{peaks[1] / 1024:.1f} MiB")


def user_settings(env, text):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "quiravel-signing-extension")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write(text)


def sign_frame(pki, store, data):
    return frame_for(pki, f'<sign><certificate id="{identifier(pki, store + "/soft.crt")}"/>'
                          f'<data alg="rsa-sha256">{base64.b64encode(data).decode()}</data></sign>')


def signature_of(out):
    """The SignatureValue of the host's reply frames, as bytes."""
    result, at = b"", 0
    while at + 4 <= len(out):
        (length,) = struct.unpack("<I", out[at:at + 4])
        result += json.loads(out[at + 4:at + 4 + length])["result"].encode()
        at += 4 + length
    text = result.decode()
    start = text.index("<SignatureValue>") + len("<SignatureValue>")
    return base64.b64decode(text[start:text.index("</SignatureValue>")])


def large(bindir):
    """Sign by id of 1 KiB, 1 MiB and 16 MiB against openssl dgst -sign, a
    request whose data text is 40 MiB (checked with openssl dgst -verify),
    and a 64 MiB task download against curl; time and peak memory, at the
    user's settings (the system trust store on)."""
    host = os.path.join(bindir, "quiravel-signing-extension")
    runs = int(os.environ.get("BENCH_RUNS", "15"))
    with tempfile.TemporaryDirectory(prefix="qse-large-bench-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        store = os.path.join(root, "store")
        os.makedirs(store)
        make_task_signer(pki)
        make_soft_signer(pki, store)
        run("openssl", "x509", "-in", f"{store}/soft.crt", "-pubkey", "-noout", "-out", "soft.pub", cwd=pki)
        user_settings(env, f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\n"
                           "Pkcs11Modules=sz:\n")
        host_argv = [host, "chrome-extension://bench/"]

        for label, size in (("1 KiB", 1 << 10), ("1 MiB", 1 << 20), ("16 MiB", 16 << 20)):
            data = os.urandom(size)
            with open(os.path.join(pki, "data.bin"), "wb") as f:
                f.write(data)
            frame = sign_frame(pki, store, data)
            check_ok([host], frame, env)
            compare(f"sign by id {label:>6}", size, bindir, host_argv,
                    ["openssl", "dgst", "-sha256", "-sign", f"{store}/soft.key", "-out", "sig.bin", "data.bin"],
                    "openssl dgst -sign", frame, env, pki, runs)

        # The data text of the task is 40 MiB of Base64 (30 MiB of bytes):
        # the inline package that carries it is close to the frame limit.
        data = os.urandom(30 << 20)
        with open(os.path.join(pki, "data.bin"), "wb") as f:
            f.write(data)
        frame = sign_frame(pki, store, data)
        peaks = []
        for _ in range(3):
            peak, out = peak_kib(bindir, host_argv, frame, env, pki)
            peaks.append(peak)
        with open(os.path.join(pki, "sig.bin"), "wb") as f:
            f.write(signature_of(out))
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "soft.pub", "-signature", "sig.bin",
                                   "data.bin"], cwd=pki, capture_output=True)
        peak = statistics.median(peaks)
        print(f"sign by id, data text 40 MiB ({len(frame) / 1048576:.1f} MiB frame): signature "
              f"{'verified' if verified.returncode == 0 else 'NOT verified'} by openssl; host peak {peak / 1024:.1f} "
              f"MiB = {peak * 1024 / len(data):.2f}x the data bytes, {peak * 1024 / (40 << 20):.2f}x the data text")

        # A 64 MiB package: a getplugininfo task with a large element.
        filler = base64.b64encode(os.urandom((48 << 20) - 3072)).decode()
        with open(os.path.join(pki, "task.xml"), "w") as f:
            f.write(f"<getplugininfo><data>{filler}</data></getplugininfo>")
        run("openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer",
            "s.pem", "-inkey", "s.key", "-out", "task.p7", cwd=pki)
        docroot = os.path.join(root, "docroot")
        os.makedirs(docroot)
        os.rename(os.path.join(pki, "task.p7"), os.path.join(docroot, "task.p7"))
        package_size = os.path.getsize(os.path.join(docroot, "task.p7"))
        server_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support",
                                     "local_server.py")
        server = subprocess.Popen([sys.executable, server_script, "--docroot", docroot], stdout=subprocess.PIPE,
                                  text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            url = f"http://127.0.0.1:{port}/files/task.p7"
            message = json.dumps({"request": f"<request><task>{url}</task></request>", "tabid": "1"},
                                 separators=(",", ":")).encode()
            frame = struct.pack("<I", len(message)) + message
            out = peak_kib(bindir, host_argv, frame, env, pki)[1]
            assert b'plugininfo result=\\"ok\\"' in out, out[:400]
            compare(f"task download {package_size / 1048576:.1f} MiB", package_size, bindir, host_argv,
                    ["curl", "-s", "--noproxy", "*", "-o", "/dev/null", url], "curl", frame, env, pki, runs)
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "--large":
        large(os.path.abspath(sys.argv[1]))
    else:
        main()
