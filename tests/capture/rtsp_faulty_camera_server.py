#!/usr/bin/env python3
"""An RTSP camera for the tests that misbehaves in its first answer, on a free port of 127.0.0.1.

Usage: rtsp_faulty_camera_server.py
Prints the port once it listens, then serves until it is stopped. The path of the first request
says how it answers:

  /drip          the answer's header one byte a second, never finished
  /endless-line  a header line that never ends, a kilobyte every 10 milliseconds
  /huge          an answer that claims 4 000 000 000 bytes of body, sent as fast as they go
"""
import socket
import socketserver
import time


class Camera(socketserver.BaseRequestHandler):
    def handle(self):
        request = b""
        while b"\r\n\r\n" not in request:
            got = self.request.recv(4096)
            if not got:
                return
            request += got
        lines = request.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1] if " " in lines[0] else ""
        cseq = next((line.split(":", 1)[1].strip() for line in lines if line.lower().startswith("cseq:")), "1")
        header = f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n".encode()
        try:
            if path.endswith("/drip"):
                for byte in header + b"Server: " + b"x" * 100000:
                    self.request.sendall(bytes([byte]))
                    time.sleep(1)
            elif path.endswith("/endless-line"):
                self.request.sendall(header + b"Server: ")
                while True:
                    self.request.sendall(b"x" * 1024)
                    time.sleep(0.01)
            elif path.endswith("/huge"):
                self.request.sendall(header + b"Content-Type: application/sdp\r\nContent-Length: 4000000000\r\n\r\n")
                chunk = b"v=0\r\n" * 13000
                while True:
                    self.request.sendall(chunk)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Camera)
print(server.server_address[1], flush=True)
server.serve_forever()
