#!/usr/bin/env python3
"""An SFTP server without OpenSSH's extensions (paramiko's, which offers no posix-rename), whose
rename refuses an existing target as the protocol's plain rename does on most servers.

Usage: paramiko_sftp_server.py ROOT USER PASSWORD HOST_KEY
Serves ROOT to USER with PASSWORD on a free port of 127.0.0.1, with the RSA key in HOST_KEY (OpenSSH
format); prints the port once it listens, then serves until it is stopped."""
import os
import socket
import sys
import threading

import paramiko

root, user, password, host_key_path = sys.argv[1:5]
host_key = paramiko.RSAKey.from_private_key_file(host_key_path)


class Server(paramiko.ServerInterface):
    def check_auth_password(self, username, given):
        if (username, given) == (user, password):
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class Sftp(paramiko.SFTPServerInterface):
    def _local(self, path):
        return os.path.join(root, path.lstrip("/"))

    def _attributes(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(self._local(path)))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)

    def stat(self, path):
        return self._attributes(path)

    def lstat(self, path):
        return self._attributes(path)

    def open(self, path, flags, attr):
        try:
            fd = os.open(self._local(path), flags, 0o644)
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        handle = paramiko.SFTPHandle(flags)
        handle.filename = self._local(path)
        handle.writefile = os.fdopen(fd, "wb")
        return handle

    def remove(self, path):
        try:
            os.remove(self._local(path))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return paramiko.SFTP_OK

    def rename(self, oldpath, newpath):
        if os.path.exists(self._local(newpath)):
            return paramiko.SFTP_FAILURE
        try:
            os.rename(self._local(oldpath), self._local(newpath))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return paramiko.SFTP_OK


def serve(connection):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", paramiko.SFTPServer, Sftp)
    try:
        transport.start_server(server=Server())
    except (paramiko.SSHException, EOFError, OSError):
        return
    while transport.is_active():
        transport.join(1)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
