#!/usr/bin/env python3
"""A TCP relay that behaves like a slow network: every byte reaches the other side DELAY milliseconds
after it was sent, and no faster than RATE bytes a second, each direction on its own. An end of
sending (FIN) arrives after the bytes before it; a reset is passed on as a reset.

Usage: delaying_relay.py LISTEN_HOST TARGET_HOST DELAY_MS RATE PORT[:TARGET_PORT]...
Each PORT is listened on at LISTEN_HOST and relayed to TARGET_HOST at TARGET_PORT (the same port
when not given): a control port and a server's passive data ports. RATE 0 means no limit. Prints
"ready" once every port listens; serves until it is stopped."""
import asyncio
import socket
import sys
import time

listen_host, target_host = sys.argv[1], sys.argv[2]
delay = int(sys.argv[3]) / 1000.0
rate = int(sys.argv[4])
ports = []
for spec in sys.argv[5:]:
    listen_port, _, target_port = spec.partition(":")
    ports.append((int(listen_port), int(target_port or listen_port)))

CHUNK = 16384


async def carry(reader, writer, peer_writer):
    """Moves one direction: reads as fast as the sender sends, delivers on the network's time."""
    queue = asyncio.Queue()

    async def read():
        free_at = 0.0  # when the line has sent what it took, at RATE
        try:
            while True:
                if rate:
                    # Nothing more is taken while the line is busy: what waits stays in the sender's
                    # buffers, as on a real network.
                    wait = free_at - time.monotonic()
                    if wait > 0:
                        await asyncio.sleep(wait)
                data = await reader.read(CHUNK)
                now = time.monotonic()
                if not data:
                    await queue.put((max(now, free_at) + delay, b""))
                    return
                free_at = max(free_at, now) + (len(data) / rate if rate else 0)
                await queue.put((free_at + delay, data))
        except (ConnectionError, OSError):
            await queue.put((max(time.monotonic(), free_at) + delay, None))

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:  # the sender's side was reset
                abort(peer_writer)
                return
            if not data:
                if peer_writer.can_write_eof():
                    try:
                        peer_writer.write_eof()
                    except OSError:
                        pass
                return
            peer_writer.write(data)
            try:
                await peer_writer.drain()
            except (ConnectionError, OSError):
                abort(writer)
                return

    await asyncio.gather(read(), deliver())


def abort(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
    writer.transport.abort()


def relay_to(target_port):
    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
        except OSError:
            abort(client_writer)
            return
        await asyncio.gather(carry(client_reader, client_writer, server_writer),
                             carry(server_reader, server_writer, client_writer))
        client_writer.close()
        server_writer.close()

    return serve


async def main():
    servers = [await asyncio.start_server(relay_to(target), listen_host, port, reuse_address=True)
               for port, target in ports]
    print("ready", flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))


asyncio.run(main())
