#!/usr/bin/env python3
"""A real FTP server for the upload tests: pyftpdlib on a free port of a loopback address, one user
with full rights on one folder. Prints the port on its first line, then serves until it is stopped.
Usage: real_ftp_server.py FOLDER USER PASSWORD ADDRESS [CERTIFICATE KEY explicit|implicit]
ADDRESS is 127.0.0.1 or ::1. With a certificate and its key the server speaks FTPS (python3-openssl):
explicit TLS after "AUTH TLS", or implicit TLS from the first byte; either way it requires TLS on the
control connection and on every data connection. PASSIVE_PORTS="FIRST-LAST" in the environment
keeps passive data connections to those ports; PORT listens on that port instead of a free one."""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

folder, user, password, address = sys.argv[1:5]
logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, folder, perm="elradfmwMT")
handler = FTPHandler
if len(sys.argv) > 5:
    from pyftpdlib.handlers import TLS_FTPHandler

    certificate, key, mode = sys.argv[5:8]

    class ExplicitTls(TLS_FTPHandler):
        certfile = certificate
        keyfile = key
        tls_control_required = True
        tls_data_required = True

    class ImplicitTls(ExplicitTls):
        # The greeting waits for the handshake and goes out in TLS.
        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            TLS_FTPHandler.handle(self)

    handler = ImplicitTls if mode == "implicit" else ExplicitTls
handler.authorizer = authorizer
if os.environ.get("PASSIVE_PORTS"):
    first, last = os.environ["PASSIVE_PORTS"].split("-")
    handler.passive_ports = list(range(int(first), int(last) + 1))
server = FTPServer((address, int(os.environ.get("PORT", "0"))), handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
