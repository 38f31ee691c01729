#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 (or ::1) for the tests. Prints "PORT <n>" once it listens.

Routes (GET unless said):
  /ok                 200 text/plain "hello body"
  /octet              200 application/octet-stream
  /nocontent          204
  /missing            404
  /redirect?to=L      302 to L (default /ok)
  /loop/N             302 to /loop/N+1
  /zero               200, empty body, no Content-Type
  /bigheader          as /ok with a 5000-byte header
  /drop               announces 1000 bytes, sends 100, closes
  /cookies            200, body = the Cookie header
  /basic?user=U&password=P[&then=L]   (GET or POST)
                      401 with a Basic challenge unless the request's Authorization header
                      carries U and P; then as /ok (with then=L: 302 to L)
  /refuse             200 text/html with a session cookie (Set-Cookie: SID=refused-cookie-value)
  /big?size=N         N bytes of application/octet-stream (add &chunked=1 for chunked coding)
  /slow?ms=N          waits, then as /ok
  /endless            application/octet-stream without a length, sent until the client goes
                      (at most 4 GiB or 120 s)
  /lie?claim=N&send=M&hold=MS
                      application/octet-stream claiming Content-Length N, sends M bytes, keeps
                      the connection MS milliseconds, closes
  /files/NAME         the file NAME of --docroot (type from NAME.type, default octet-stream);
                      with ?ms=N after waiting N ms
  POST /redirect?to=L&code=N   N (default 302) to L
  /clientcert/...     200, body = the common name of the client certificate of the connection, or "none"
  POST / and /post/...  the k-th POST answers with --replies/k, else --replies/default (type from
                      k.type, default text/xml); no such file: 200 with an empty body
  any method /seq/...  the k-th such request answers with --script/k: a status line ("401" or
                      "302 Found"), header lines, a blank line and the body (Content-Length added);
                      no such file: 500 (a head that is not UTF-8 goes out byte for byte)
Every request is written to --record/NNN (request line, headers, blank line, body); when the server
asks for client certificates, an "X-Test-Client-Certificate" line with the common name (or "none")
follows the headers.
TLS: --cert/--key; --tls-version 1.2|1.3 allows that version only; --require-client-cert CA_FILE or
--optional-client-cert CA_FILE ask for client certificates issued under CA_FILE.
"""
import argparse
import base64
import socket
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

ARGS = None
COUNTER = {"request": 0, "post": 0, "seq": 0}
LOCK = threading.Lock()
BIG = b"\x5a" * (1 << 20)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        if not ARGS.record:
            return
        with LOCK:
            COUNTER["request"] += 1
            n = COUNTER["request"]
        head = self.requestline + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers.items())
        if ARGS.require_client_cert or ARGS.optional_client_cert:
            head += f"X-Test-Client-Certificate: {self.client_common_name()}\r\n"
        head += "\r\n"
        with open(os.path.join(ARGS.record, f"{n:03d}"), "wb") as f:
            f.write(head.encode("latin-1") + body)

    def client_common_name(self):
        peer = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
        for rdn in (peer or {}).get("subject", ()):
            for key, value in rdn:
                if key == "commonName":
                    return value
        return "none"

    def reply(self, status, body=b"", ctype="text/plain", extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def scripted(self):
        with LOCK:
            COUNTER["seq"] += 1
            k = COUNTER["seq"]
        path = os.path.join(ARGS.script or "", str(k))
        if not ARGS.script or not os.path.isfile(path):
            self.reply(500, b"no scripted answer")
            return
        raw = open(path, "rb").read()
        head, _, body = raw.partition(b"\n\n")
        try:
            head = head.decode("utf-8")
        except UnicodeDecodeError:
            head = head.decode("latin-1")  # header bytes that are no UTF-8 go out as they stand
        lines = head.split("\n")
        status = lines[0].split(" ", 1)
        self.send_response(int(status[0]), status[1] if len(status) > 1 else None)
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.send_header(name.strip(), value.strip())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def basic(self, q):
        expected = q.get("user", [""])[0] + ":" + q.get("password", [""])[0]
        token = "Basic " + base64.b64encode(expected.encode("utf-8")).decode("ascii")
        if self.headers.get("Authorization") == token and "then" in q:
            self.reply(302, b"", extra=[("Location", q["then"][0])])
        elif self.headers.get("Authorization") == token:
            self.reply(200, b"hello body")
        else:
            self.reply(401, b"login", extra=[("WWW-Authenticate", 'Basic realm="test"')])

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record(b"")
        if self.path.startswith("/seq/"):
            self.scripted()
            return
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        p = url.path
        if p == "/ok":
            self.reply(200, b"hello body")
        elif p.startswith("/clientcert/"):
            self.reply(200, self.client_common_name().encode("utf-8"))
        elif p == "/basic":
            self.basic(q)
        elif p == "/octet":
            self.reply(200, b"\x00\x01binary", "application/octet-stream")
        elif p == "/nocontent":
            self.reply(204, ctype=None)
        elif p == "/missing":
            self.reply(404, b"nothing here")
        elif p == "/redirect":
            self.reply(302, b"", extra=[("Location", q.get("to", ["/ok"])[0])])
        elif p.startswith("/loop/"):
            n = int(p[6:])
            self.reply(302, b"", extra=[("Location", f"/loop/{n + 1}")])
        elif p == "/bigheader":
            self.reply(200, b"hello body", extra=[("X-Filler", "f" * 5000)])
        elif p == "/zero":
            self.reply(200, b"", ctype=None)
        elif p == "/drop":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif p == "/refuse":
            self.reply(200, b"<html>no task here</html>", "text/html",
                       extra=[("Set-Cookie", "SID=refused-cookie-value; Path=/; HttpOnly")])
        elif p == "/cookies":
            self.reply(200, (self.headers.get("Cookie") or "").encode("latin-1"))
        elif p == "/big":
            size = int(q["size"][0])
            chunked = q.get("chunked", ["0"])[0] == "1"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            while left > 0:
                piece = BIG[: min(left, len(BIG))]
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                left -= len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        elif p == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            sent, started = 0, time.monotonic()
            try:
                while sent < (4 << 30) and time.monotonic() - started < 120:
                    self.wfile.write(BIG)
                    sent += len(BIG)
            except OSError:
                pass
        elif p == "/lie":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", q["claim"][0])
            self.end_headers()
            self.wfile.write(BIG[: int(q["send"][0])])
            self.wfile.flush()
            time.sleep(int(q.get("hold", ["0"])[0]) / 1000.0)
            self.close_connection = True
            self.connection.shutdown(2)
        elif p == "/slow":
            time.sleep(int(q["ms"][0]) / 1000.0)
            self.reply(200, b"hello body")
        elif p.startswith("/files/") and ARGS.docroot:
            if "ms" in q:
                time.sleep(int(q["ms"][0]) / 1000.0)
            name = os.path.basename(urllib.parse.unquote(p[7:]))
            path = os.path.join(ARGS.docroot, name)
            if not os.path.isfile(path):
                self.reply(404, b"no file")
                return
            ctype = "application/octet-stream"
            if os.path.isfile(path + ".type"):
                ctype = open(path + ".type").read().strip()
            self.reply(200, open(path, "rb").read(), ctype)
        else:
            self.reply(404, b"unknown")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.record(body)
        if self.path.startswith("/seq/"):
            self.scripted()
            return
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/basic":
            self.basic(urllib.parse.parse_qs(url.query))
            return
        if url.path == "/redirect":
            q = urllib.parse.parse_qs(url.query)
            self.reply(int(q.get("code", ["302"])[0]), b"", extra=[("Location", q.get("to", ["/post/"])[0])])
            return
        if not (self.path.startswith("/post") or self.path == "/"):
            self.reply(404, b"unknown")
            return
        with LOCK:
            COUNTER["post"] += 1
            k = COUNTER["post"]
        path = os.path.join(ARGS.replies or "", str(k))
        if ARGS.replies and not os.path.isfile(path):
            path = os.path.join(ARGS.replies, "default")
        if ARGS.replies and os.path.isfile(path):
            ctype = "text/xml; charset=utf-8"
            if os.path.isfile(path + ".type"):
                ctype = open(path + ".type").read().strip()
            self.reply(200, open(path, "rb").read(), ctype)
        else:
            self.reply(200, b"", "text/xml")

    do_PUT = do_POST


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ask-client-cert", action="store_true")
    parser.add_argument("--require-client-cert", metavar="CA_FILE")
    parser.add_argument("--optional-client-cert", metavar="CA_FILE")
    parser.add_argument("--tls-version", choices=["1.2", "1.3"])
    parser.add_argument("--record")
    parser.add_argument("--replies")
    parser.add_argument("--script")
    parser.add_argument("--docroot")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    ARGS = parser.parse_args()
    server_class = http.server.ThreadingHTTPServer
    if ARGS.ipv6:
        class Ipv6Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6
        server_class = Ipv6Server
    server = server_class(("::1" if ARGS.ipv6 else "127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        if ARGS.ask_client_cert:
            ctx.verify_mode = ssl.CERT_OPTIONAL
            ctx.load_verify_locations(ARGS.cert)
        if ARGS.require_client_cert:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(ARGS.require_client_cert)
        if ARGS.optional_client_cert:
            ctx.verify_mode = ssl.CERT_OPTIONAL
            ctx.load_verify_locations(ARGS.optional_client_cert)
        if ARGS.tls_version:
            version = ssl.TLSVersion.TLSv1_2 if ARGS.tls_version == "1.2" else ssl.TLSVersion.TLSv1_3
            ctx.minimum_version = ctx.maximum_version = version
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
