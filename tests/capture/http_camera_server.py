#!/usr/bin/env python3
"""A network camera over HTTP for the tests, on a free port of 127.0.0.1.

Usage: http_camera_server.py PICTURE.jpg USER PASSWORD [CERTIFICATE.pem KEY.pem]
Prints the port once it listens (HTTPS with a certificate and its key), then serves until it is
stopped:

  /snapshot.jpg           the picture, one per request
  /mjpeg                  the picture again and again as multipart/x-mixed-replace, 10 a second
                          (CAMERA_FPS in the environment sets another rate)
  /basic/...  /digest/... the same behind HTTP basic or digest (MD5, qop=auth) log-in as USER
  /blank/...              the same behind HTTP basic log-in as USER with an empty password
  /moved.jpg              a redirection (302) to /snapshot.jpg
  /short.jpg              an answer that promises the whole picture and ends after half of it
  /slow/...               the same after 5 seconds
  /drop/mjpeg             a stream that ends after 5 pictures
  /torn/mjpeg             a stream in which every other picture is cut short
  /text                   text that is no picture
  /torn.jpg               the first half of the picture
  /down, /up              the camera goes away (every request refused with 503) and comes back
  /endless, /good         from now on each stream's next part never ends (the picture's bytes
                          again and again, without a boundary), or the stream is good again
"""
import base64
import hashlib
import os
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

picture_path, user, password = sys.argv[1:4]
certificate = sys.argv[4:6]
frame_time = 1.0 / float(os.environ.get("CAMERA_FPS", "10"))
with open(picture_path, "rb") as picture_file:
    picture = picture_file.read()
state = {"down": False, "endless": False}
realm = "camera"
nonce = secrets.token_hex(16)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Camera(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, kind, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def refuse_log_in(self, scheme):
        if scheme != "digest":
            challenge = f'Basic realm="{realm}"'
        else:
            challenge = f'Digest realm="{realm}", nonce="{nonce}", qop="auth", algorithm=MD5'
        self.send_body(401, "text/plain", b"log-in needed", [("WWW-Authenticate", challenge)])

    def logged_in(self, scheme):
        given = self.headers.get("Authorization", "")
        if scheme == "blank":
            return given == "Basic " + base64.b64encode(f"{user}:".encode()).decode()
        if scheme == "basic":
            expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
            return given == expected
        if not given.startswith("Digest "):
            return False
        fields = {}
        for part in given[len("Digest "):].split(","):
            name, _, value = part.strip().partition("=")
            fields[name] = value.strip('"')
        if fields.get("username") != user or fields.get("nonce") != nonce:
            return False
        first = md5(f"{user}:{realm}:{password}")
        second = md5(f"GET:{fields.get('uri', '')}")
        expected = md5(f"{first}:{nonce}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:{fields.get('qop', '')}:{second}")
        return fields.get("response") == expected

    def stream(self, count, torn=False):
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while (count is None or sent < count) and not state["down"]:
                if state["endless"]:
                    self.endless_part()
                    continue
                part = picture[: len(picture) // 2] if torn and sent % 2 else picture
                self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\n")
                self.wfile.write(f"Content-Length: {len(part)}\r\n\r\n".encode())
                self.wfile.write(part + b"\r\n")
                self.wfile.flush()
                sent += 1
                time.sleep(frame_time)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def endless_part(self):
        self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\n\r\n")
        chunk = picture[:-2] * max(1, (1 << 16) // len(picture))  # never the end-of-image marker
        while state["endless"] and not state["down"]:
            self.wfile.write(chunk)
        self.wfile.write(b"\r\n")

    def do_GET(self):
        path = self.path
        if path in ("/down", "/up"):
            state["down"] = path == "/down"
            self.send_body(200, "text/plain", b"ok")
            return
        if path in ("/endless", "/good"):
            state["endless"] = path == "/endless"
            self.send_body(200, "text/plain", b"ok")
            return
        if state["down"]:
            self.send_body(503, "text/plain", b"camera away")
            return
        for scheme in ("basic", "digest", "blank"):
            if path.startswith(f"/{scheme}/"):
                if not self.logged_in(scheme):
                    self.refuse_log_in(scheme)
                    return
                path = path[len(scheme) + 1:]
        if path.startswith("/slow/"):
            time.sleep(5)
            path = path[len("/slow"):]
        if path == "/snapshot.jpg":
            self.send_body(200, "image/jpeg", picture)
        elif path == "/mjpeg":
            self.stream(None)
        elif path == "/drop/mjpeg":
            self.stream(5)
        elif path == "/torn/mjpeg":
            self.stream(None, torn=True)
        elif path == "/text":
            self.send_body(200, "text/plain", b"this is no picture")
        elif path == "/moved.jpg":
            self.send_body(302, "text/plain", b"moved", [("Location", "/snapshot.jpg")])
        elif path == "/short.jpg":
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(picture)))
            self.end_headers()
            self.wfile.write(picture[: len(picture) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif path == "/torn.jpg":
            self.send_body(200, "image/jpeg", picture[: len(picture) // 2])
        else:
            self.send_body(404, "text/plain", b"no such page")


server = ThreadingHTTPServer(("127.0.0.1", 0), Camera)
server.daemon_threads = True
if certificate:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*certificate)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
