#!/usr/bin/env python3
"""Token modules at the user's default settings, in alternating pairs (median
and quartiles):
  - sign by id of 1 KiB on a SoftHSM2 key through the host against
    `pkcs11-tool --sign --mechanism SHA256-RSA-PKCS` on the same key, once
    with Pkcs11Modules naming SoftHSM2 and once with the defaults (the p11-kit
    proxy, which offers the system's SoftHSM2 registration, and the card
    middleware table);
  - listcerts with the card middleware table on but none of its modules
    installed (its folders pointed at an empty one) against the table
    switched off (Pkcs11Middleware=dword:0): the difference of each pair.

usage: middleware_bench.py BUILD_BIN_DIR   (the folder with quiravel-signing-extension
and qse-test-host; the token legs use the test host, whose PIN dialog is
answered from a script)"""
import base64
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signing"))
from sign_bench import (check_ok, frame_for, identifier, make_task_signer, make_token_key,  # noqa: E402
                        pin_answering_env, private_env, quartiles, softhsm_module, timed, user_settings)

RUNS = int(os.environ.get("BENCH_RUNS", "21"))


def pairs(first, second, runs=RUNS):
    """Alternating pairs, the order swapped every other pair: the times of
    each leg. A leg is (argv, stdin, env, cwd)."""
    times = ([], [])
    for i in range(runs):
        for k in ((0, 1) if i % 2 == 0 else (1, 0)):
            argv, stdin_bytes, env, cwd = (first, second)[k]
            times[k].append(timed(argv, stdin_bytes, env, cwd))
    return times


def ms(q):
    return f"{q[1] * 1000:7.2f} ms [{q[0] * 1000:.2f}-{q[2] * 1000:.2f}]"


def main():
    bindir = os.path.abspath(sys.argv[1])
    host = os.path.join(bindir, "quiravel-signing-extension")
    test_host = os.path.join(bindir, "qse-test-host")
    module = softhsm_module()
    with tempfile.TemporaryDirectory(prefix="qse-middleware-bench-") as root:
        env = private_env(root)
        pki = os.path.join(root, "pki")
        store = os.path.join(root, "store")
        empty = os.path.join(root, "no-middleware")
        for folder in (pki, store, empty, os.path.join(root, "tokens")):
            os.makedirs(folder, exist_ok=True)
        make_task_signer(pki)
        tool = make_token_key(root, pki, env, module)
        data = os.urandom(1024)
        with open(os.path.join(pki, "data.bin"), "wb") as f:
            f.write(data)

        token_env = pin_answering_env(root, env)
        sign = frame_for(pki, f'<sign><certificate id="{identifier(pki, "tok.crt")}"/>'
                              f'<data alg="rsa-sha256">{base64.b64encode(data).decode()}</data></sign>')
        pkcs11_tool = ([*tool, "--sign", "--mechanism", "SHA256-RSA-PKCS", "-i", "data.bin", "-o", "sig.bin"], b"",
                       env, pki)
        base = f"[Platform]\nTrustedRootsDir=sz:{pki}/roots\nCertStoreDir=sz:{store}\n"
        for name, settings in (("Pkcs11Modules=SoftHSM2", base + f"Pkcs11Modules=sz:{module}\n"),
                               ("default modules", base)):
            user_settings(env, settings)
            check_ok([test_host], sign, token_env)
            times = pairs(([test_host, "chrome-extension://bench/"], sign, token_env, pki), pkcs11_tool)
            ratios = [a / b for a, b in zip(*times)]
            r = quartiles(ratios)
            print(f"sign by id, 1 KiB, {name}: host {ms(quartiles(times[0]))}, pkcs11-tool "
                  f"{ms(quartiles(times[1]))}, ratio {r[1]:.2f}x [{r[0]:.2f}-{r[2]:.2f}] ({RUNS} pairs, "
                  "target <= 1.5x)")

        listcerts = frame_for(pki, '<listcerts><certificate format="JSON"/></listcerts>')
        on = dict(env, QSE_PKCS11_MIDDLEWARE_DIR=empty)
        user_settings(env, base)
        list_host = [host, "chrome-extension://bench/"]
        # The two legs differ in their settings file: each run writes its own
        # before it starts, outside the timing.
        times = ([], [])
        for i in range(RUNS):
            for k in ((0, 1) if i % 2 == 0 else (1, 0)):
                user_settings(env, base if k == 0 else base + "Pkcs11Middleware=dword:0\n")
                times[k].append(timed(list_host, listcerts, on, pki))
        differences = [a - b for a, b in zip(*times)]
        d = quartiles(differences)
        print(f"listcerts, table on with none of its modules installed: {ms(quartiles(times[0]))}; table off: "
              f"{ms(quartiles(times[1]))}; difference {d[1] * 1000:+.2f} ms [{d[0] * 1000:+.2f} to "
              f"{d[2] * 1000:+.2f}] ({RUNS} pairs, target <= 1 ms)")
        print(f"  (mean difference {statistics.mean(differences) * 1000:+.2f} ms)")


if __name__ == "__main__":
    main()
