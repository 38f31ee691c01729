#!/usr/bin/env python3
"""Talks to the host the way a browser extension does: one framed JSON
message on standard input, framed JSON replies on standard output."""
import base64
import hashlib
import json
import re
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
    """A demo CA, trusted for task packages through the settings' TrustedRootsDir
    (in place of /etc/quiravel-signing-extension/roots), and a task signer it issued."""
    os.makedirs(os.path.join(folder, "roots"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "roots/ca.pem",
            "-days", "7", "-subj", "/CN=Demo Form Server CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Demo Form Server", cwd=folder)
    # A task signer's certificate is meant for signing, never a web server's.
    with open(os.path.join(folder, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "roots/ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "7", "-out", "signer.pem", "-extfile", "signer.ext", cwd=folder)


def signed_package(folder, task_xml):
    path = os.path.join(folder, "task.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(task_xml)
    openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "task.xml", "-signer", "signer.pem",
            "-inkey", "signer.key", "-out", "task.p7", cwd=folder)
    with open(os.path.join(folder, "task.p7"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_demo_store(folder):
    """The user's demo certificate with its key, in a software store folder."""
    store = os.path.join(folder, "store")
    os.makedirs(store)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "store/demo.key", "-out", "store/demo.crt",
            "-days", "7", "-subj", "/CN=Demo Signer/O=Demo Citizen", "-addext",
            "keyUsage=critical,nonRepudiation,digitalSignature", cwd=folder)
    os.chmod(os.path.join(store, "demo.key"), 0o600)
    der = subprocess.run(["openssl", "x509", "-in", "store/demo.crt", "-outform", "DER"], cwd=folder, check=True,
                         capture_output=True).stdout
    return store, base64.b64encode(hashlib.sha1(der).digest()).decode()


def verify_signature(folder, result_xml, data):
    """Checks the returned signature with the openssl command line against
    the returned certificate; the verdict line."""
    signature = re.search(r"<SignatureValue>([^<]*)</SignatureValue>", result_xml)
    certificate = re.search(r"<X509Certificate id=\"[^\"]*\">([^<]*)</X509Certificate>", result_xml)
    if not signature or not certificate:
        return "NOT VERIFIED: the result carries no signature"
    with open(os.path.join(folder, "data.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "signature.bin"), "wb") as f:
        f.write(base64.b64decode(signature.group(1)))
    with open(os.path.join(folder, "returned.der"), "wb") as f:
        f.write(base64.b64decode(certificate.group(1)))
    openssl("x509", "-inform", "DER", "-in", "returned.der", "-pubkey", "-noout", "-out", "returned.pub", cwd=folder)
    check = subprocess.run(["openssl", "dgst", "-sha256", "-verify", "returned.pub", "-signature", "signature.bin",
                            "data.bin"], cwd=folder, capture_output=True, text=True)
    verdict = (check.stdout + check.stderr).strip()
    with open(os.path.join(folder, "store", "demo.crt")) as f:
        demo_der = subprocess.run(["openssl", "x509", "-outform", "DER"], input=f.read().encode(),
                                  capture_output=True, check=True).stdout
    if base64.b64decode(certificate.group(1)) != demo_der:
        return "NOT VERIFIED: the returned certificate is not the demo certificate"
    return ("VERIFIED: " if check.returncode == 0 else "NOT VERIFIED: ") + verdict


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
        store, cert_id = make_demo_store(pki)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            # Only the demo store: no tokens of this machine take part.
            f.write(f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\nPkcs11Modules=sz:\n")
        package = signed_package(pki, "<getplugininfo/>")
        request = f'<task type="getplugininfo"><package-data>{package}</package-data></task>'
        for reply in ask(host, env, {"request": request, "tabid": "1"}):
            print(f"getplugininfo: response={reply['response']!r}")
            print(f"result document: {reply['result']}")

        # The main job: a form asks for a signature with a named certificate.
        data = "<form><payee>Demo Utility Ltd.</payee><amount currency=\"CZK\">1250</amount></form>".encode()
        task = (f'<sign><certificate id="{cert_id}"/>'
                f'<data alg="rsa-sha256">{base64.b64encode(data).decode()}</data></sign>')
        package = signed_package(pki, task)
        request = f'<task type="sign"><package-data>{package}</package-data></task>'
        print(f"sign: certificate {cert_id}, {len(data)} bytes of data, rsa-sha256")
        for reply in ask(host, env, {"request": request, "tabid": "1"}):
            print(f"sign: response={reply['response']!r}")
            print(f"result document: {reply['result'][:160]}...")
            print(f"verdict: {verify_signature(pki, reply['result'], data)}")


if __name__ == "__main__":
    main()
