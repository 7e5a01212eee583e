#!/usr/bin/env python3
"""A local HTTPS server for the tests of the HTTPS client and the cloud transcription.

    https_test_server.py FOLDER

Creates a throw-away certificate authority and a server certificate for the host names the
tests use (FOLDER/ca.pem, FOLDER/server.pem), listens on 127.0.0.1 at a free port, prints the
port on one line and serves until its standard input closes (so it never outlives the test).

Each request is answered from FOLDER/replies.json, read afresh for every request: an object
mapping a path (with or without its query) or "*" to a reply
    {"status": 200, "headers": [["Name", "value"], ...], "body": "...", "pad": 0,
     "delay_head": 0.0, "delay_body": 0.0, "length": null, "hold": null}
where "pad" spaces are appended to the body, "delay_head" seconds pass before the status line,
"delay_body" seconds pass after the first half of the body, "length" overrides the
Content-Length header, and "hold" names a file in FOLDER that must appear before the status line
goes out (so that a test, not the machine's speed, decides when the head comes). Each request is
recorded as FOLDER/request-N.json (method, path, headers in order, body length, body in hex, and
for a multipart form its parts in order).
"""

import email.parser
import email.policy
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST_NAMES = ["api.groq.com", "koreacentral.stt.speech.microsoft.com",
              "test.sayloom.invalid"]


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Sayloom throw-away test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + HOST_NAMES[0])
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n")
        ext.write("extendedKeyUsage=serverAuth\n")
        ext.write("subjectAltName=" + ",".join("DNS:" + n for n in HOST_NAMES) + "\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def multipart_parts(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get("Content-Type"),
            "data_hex": part.get_payload(decode=True).hex(),
        })
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = ""
    counter = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def record(self, body):
        with Handler.lock:
            Handler.counter += 1
            number = Handler.counter
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body_length": len(body), "body_hex": body.hex()}
        content_type = self.headers.get("Content-Type", "")
        if content_type.startswith("multipart/form-data"):
            entry["parts"] = multipart_parts(content_type, body)
        path = os.path.join(Handler.folder, "request-%d.json" % number)
        with open(path + ".tmp", "w") as out:
            json.dump(entry, out)
        os.rename(path + ".tmp", path)

    def answer(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        with open(os.path.join(Handler.folder, "replies.json")) as source:
            replies = json.load(source)
        reply = replies.get(self.path) or replies.get(self.path.split("?")[0]) or replies["*"]
        if reply.get("hold"):
            released = os.path.join(Handler.folder, reply["hold"])
            while not os.path.exists(released):
                time.sleep(0.005)
        time.sleep(reply.get("delay_head", 0))
        data = (reply.get("body", "") + " " * reply.get("pad", 0)).encode()
        self.send_response_only(reply.get("status", 200))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        length = reply.get("length")
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        half = len(data) // 2
        self.wfile.write(data[:half])
        self.wfile.flush()
        time.sleep(reply.get("delay_body", 0))
        self.wfile.write(data[half:])
        self.wfile.flush()
        self.close_connection = True

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        # The handshake runs on the request's own thread, so a client that stalls there holds
        # up no other test.
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def main():
    folder = sys.argv[1]
    Handler.folder = folder
    make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = Server(context)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
