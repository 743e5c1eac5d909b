#!/usr/bin/python3
"""A web server that answers badly, for the tests of the public picture and the heartbeat. Prints its
port on the first line; then, by the request's path:
  /endless-body    200, then bytes without end, as fast as they are taken
  /drip-body       200 with a length of 1000, then one byte every 0.1 s
  /drip-headers    the status line and headers one byte every 0.2 s
  /endless-header  200, then a header line that never ends
  /endless-headers 200, then header lines without end
  anything else    200 with the body "OK"
When a client closes a connection the server is still sending on, it prints "closed PATH".
Usage: misbehaving_site_server.py
"""
import socket
import socketserver
import time


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = b""
        while b"\r\n\r\n" not in request:
            part = self.request.recv(4096)
            if not part:
                return
            request += part
        path = request.split(b" ", 2)[1].split(b"?", 1)[0]
        try:
            if path == b"/endless-body":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                     b"Connection: close\r\n\r\n")
                while True:
                    self.request.sendall(b"x" * 65536)
            elif path == b"/drip-body":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
                for _ in range(1000):
                    self.request.sendall(b"x")
                    time.sleep(0.1)
            elif path == b"/drip-headers":
                for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK":
                    self.request.sendall(bytes([byte]))
                    time.sleep(0.2)
            elif path == b"/endless-header":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nX-Endless: ")
                while True:
                    self.request.sendall(b"a" * 65536)
            elif path == b"/endless-headers":
                self.request.sendall(b"HTTP/1.1 200 OK\r\n")
                while True:
                    self.request.sendall(b"X-Filler: " + b"a" * 1000 + b"\r\n")
            else:
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK")
        except OSError:
            print("closed " + path.decode(), flush=True)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
