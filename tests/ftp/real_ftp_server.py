#!/usr/bin/env python3
"""A real FTP server for the upload tests: pyftpdlib on a free port of a loopback address, one user
with full rights on one folder. Prints the port on its first line, then serves until it is stopped.
Usage: real_ftp_server.py FOLDER USER PASSWORD ADDRESS (127.0.0.1 or ::1)"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

folder, user, password, address = sys.argv[1:5]
logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, folder, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
server = FTPServer((address, 0), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
