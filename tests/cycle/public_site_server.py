#!/usr/bin/python3
"""A small web site for the tests of the public picture and the heartbeat: serves the files of ROOT
(the FTP server's folder, so that an upload is what visitors get), and answers 200 to every path
under /ping/. Every request is appended to RECORD, one line each: the path with its query, a tab,
and the request's Cache-Control header. Prints its port on the first line.
Usage: public_site_server.py ROOT RECORD
"""
import http.server
import os
import sys
import threading

root, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with lock, open(record, "a") as f:
            f.write(self.path + "\t" + (self.headers.get("Cache-Control") or "") + "\n")
        path = self.path.split("?", 1)[0]
        if path.startswith("/ping/"):
            return self.answer(200, b"OK", "text/plain")
        file = os.path.join(root, os.path.basename(path))
        try:
            with open(file, "rb") as f:
                body = f.read()
        except OSError:
            return self.answer(404, b"not found", "text/plain")
        # Told to be cached for a day, as many sites do: only a request that defeats the caches sees
        # a new picture.
        self.answer(200, body, "image/jpeg", {"Cache-Control": "max-age=86400"})

    def answer(self, status, body, kind, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
