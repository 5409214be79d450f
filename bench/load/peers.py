#!/usr/bin/env python3
"""Fake peers of the service under load, on one loopback port: the pivot service
("/gate-token-get"), the key service ("/key-pair-get") and a small shop ("/shop", "/p/N").

    peers.py KEYPAIR_BASE64 PORTFILE

Writes the chosen port to PORTFILE once listening; serves until killed."""
import http.server
import json
import sys

SHOP_PAGE = (
    b"<html><head><title>Load Shop</title>"
    b'<meta property="og:title" content="Load item">'
    b'<meta property="og:image" content="https://shop.invalid/i.png">'
    b"</head><body><h1>Load item</h1><img src=\"/i.png\">"
    b'<span class="price">12.50</span></body></html>'
)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    key_pair = ""
    base = ""

    def log_message(self, *args):  # quiet: the driver counts, the peers only answer
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body, ctype):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self._body()
        if self.path == "/gate-token-get":
            out = {"ApiUrl": Handler.base, "GateToken": "load-pivot-gt"}
        elif self.path == "/key-pair-get":
            out = {"KeyPair": Handler.key_pair}
        else:
            self._send(404, b"{}", "application/json")
            return
        self._send(200, json.dumps(out).encode(), "application/json")

    def do_GET(self):
        if self.path == "/shop" or self.path.startswith("/p/"):
            self._send(200, SHOP_PAGE, "text/html; charset=utf-8")
        else:
            self._send(404, b"not here", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 4096  # read at bind time: the service opens hundreds of connections at once

    def handle_error(self, request, client_address):
        pass  # a caller that left early is no fault of the peers


def main():
    Handler.key_pair = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    Handler.base = "http://127.0.0.1:%d" % port
    with open(sys.argv[2], "w") as f:
        f.write("%d\n" % port)
    server.serve_forever()


if __name__ == "__main__":
    main()
