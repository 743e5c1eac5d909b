#!/usr/bin/python3
"""Soak run of `skyloupe-uploader --headless` at interval 1 against a local FTP server (pyftpdlib, in
this process) that is disturbed on a schedule. Run it through bench/headless_soak.sh.

Every 100 cycles the server is restarted. In each block of 100 cycles: a transfer dropped mid-file
(cycle 20), two "550" refusals (40), two "552" refusals (50), and the camera gone for three cycles and
back (70; the stored camera is switched to one that is not there and back, each followed by SIGHUP).
Once, at cycle 500, the server stalls for 30 seconds before it answers a store.

A cycle is one line of the program's log that ends it: "Picture uploaded", "Upload failed", or "The
camera picture could not be saved". The run fails when the program ends or says nothing for two
minutes. Printed: cycles, faults and the most failed cycles after any fault ended before a picture
arrived again (goal: at most 2), resident memory and open files at cycle 100 and at the end (goal:
growth under 2 MiB, files flat), and how long a stop (SIGTERM) in the middle of a transfer takes.
Usage: headless_soak.py PROGRAM WORKDIR CYCLES
"""
import logging
import os
import re
import signal
import subprocess
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

program, work, cycles = sys.argv[1], sys.argv[2], int(sys.argv[3])
logging.basicConfig(level=logging.WARNING)
USER, PASSWORD = "camera", "soak-password"


class Disturbance:
    """What the server does to the next stores; set by the schedule, read by the server's thread."""
    lock = threading.Lock()
    drop_next = False
    refusals = []  # replies for the next stores, one each
    stall_seconds = 0


class DroppingDTP(DTPHandler):
    def handle_read(self):
        super().handle_read()
        with Disturbance.lock:
            drop = Disturbance.drop_next and self.tot_bytes_received > 2000
            if drop:
                Disturbance.drop_next = False
        if drop:
            self.cmd_channel.close()  # the control connection and the data connection, mid-file


class DisturbedHandler(FTPHandler):
    dtp_handler = DroppingDTP

    def ftp_STOR(self, file, mode="w"):
        with Disturbance.lock:
            refusal = Disturbance.refusals.pop(0) if Disturbance.refusals else None
            stall, Disturbance.stall_seconds = Disturbance.stall_seconds, 0
        if refusal:
            self.respond(refusal)
            return
        if stall:
            time.sleep(stall)  # the whole server stands still
        return super().ftp_STOR(file, mode)


class Server:
    def __init__(self, root):
        authorizer = DummyAuthorizer()
        authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
        DisturbedHandler.authorizer = authorizer
        self.port = 0
        self.start()

    def start(self):
        self.server = FTPServer(("127.0.0.1", self.port), DisturbedHandler)
        self.port = self.server.socket.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        # One round at a time, so that the server is closed by its own thread.
        while not self.stopping:
            self.server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
        self.server.close_all()

    def restart(self):
        self.stopping = True
        self.thread.join()
        self.start()


def run(*arguments, stdin=None):
    return subprocess.run([program, *arguments], input=stdin, capture_output=True, text=True, check=True)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def switch_camera(settings, service, present):
    with open(settings, encoding="utf-8") as file:
        text = file.read()
    old, new = ('"soak-camera-away"', '"test-pattern"') if present else ('"test-pattern"', '"soak-camera-away"')
    with open(settings, "w", encoding="utf-8") as file:
        file.write(text.replace('"DriverId"=' + old, '"DriverId"=' + new))
    service.send_signal(signal.SIGHUP)


def main():
    root = os.path.join(work, "server")
    os.makedirs(root)
    server = Server(root)
    run("--set", f"host=127.0.0.1:{server.port}")
    run("--set", f"login={USER}")
    run("--set-password", stdin=PASSWORD + "\n")
    run("--set", "refresh=1")
    run("--set", "language=English")
    run("--set", "filename=soak")
    run("--set", "Driver=0")
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Quenlax", "Skyloupe Image Uploader.reg")
    with open(settings, "a", encoding="utf-8") as file:  # the test pattern as a small camera
        file.write('\n[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader\\Devices\\test-pattern]\n'
                   '"width"=dword:00000140\n"height"=dword:000000f0\n"format"="smpte"\n"fps"=dword:0000001e\n')

    service = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []
    reader = threading.Thread(target=lambda: [lines.append(line) for line in service.stdout], daemon=True)
    reader.start()

    outcome = []  # per cycle: True when the picture arrived
    fault_ends = []  # (cycle after which a fault had ended, what)
    figures = {}
    camera_back_at = None
    seen = 0
    last_line_at = time.monotonic()
    started = time.monotonic()
    while len(outcome) < cycles:
        if service.poll() is not None:
            sys.exit(f"FAILED: the program ended with status {service.returncode} at cycle {len(outcome)}")
        if seen == len(lines):
            if time.monotonic() - last_line_at > 120:
                sys.exit(f"FAILED: the program said nothing for two minutes at cycle {len(outcome)}")
            time.sleep(0.05)
            continue
        line = lines[seen]
        seen += 1
        last_line_at = time.monotonic()
        if "Picture uploaded" in line:
            outcome.append(True)
        elif "Upload failed" in line or "could not be saved" in line:
            outcome.append(False)
        else:
            continue
        cycle = len(outcome)
        block = cycle % 100
        if cycle == 100:
            figures["rss100"], figures["fds100"] = rss_kib(service.pid), open_files(service.pid)
        if cycle % 100 == 0:
            figures.setdefault("fds", []).append(open_files(service.pid))
            if cycle < cycles:
                server.restart()
                fault_ends.append((cycle, "server restarted"))
        if block == 20:
            with Disturbance.lock:
                Disturbance.drop_next = True
            fault_ends.append((cycle + 1, "transfer dropped mid-file"))
        elif block in (40, 50):
            reply = "550 Refused by the soak run" if block == 40 else "552 Storage exceeded in the soak run"
            with Disturbance.lock:
                Disturbance.refusals = [reply, reply]
            fault_ends.append((cycle + 2, reply[:3] + " refusals"))
        elif block == 70:
            switch_camera(settings, service, present=False)
            camera_back_at = cycle + 3
        if cycle == camera_back_at:
            switch_camera(settings, service, present=True)
            fault_ends.append((cycle + 1, "camera gone and back"))  # the signal may land after the next grab
        if cycle == 500:
            with Disturbance.lock:
                Disturbance.stall_seconds = 30
            fault_ends.append((cycle + 1, "30-second stall"))
    figures["rssEnd"], figures["fdsEnd"] = rss_kib(service.pid), open_files(service.pid)
    minutes = (time.monotonic() - started) / 60

    # A stop in the middle of a transfer: the server hangs before it answers the store.
    with Disturbance.lock:
        Disturbance.stall_seconds = 60
    time.sleep(2.5)
    stop_started = time.monotonic()
    service.send_signal(signal.SIGTERM)
    status = service.wait(30)
    stop_seconds = time.monotonic() - stop_started
    reader.join(5)

    worst, worst_what = 0, ""
    for end, what in fault_ends:
        failed_after = 0
        while end + failed_after < len(outcome) and not outcome[end + failed_after]:
            failed_after += 1
        if failed_after > worst:
            worst, worst_what = failed_after, what
    growth = (figures["rssEnd"] - figures["rss100"]) / 1024
    print(f"cycles: {len(outcome)} in {minutes:.1f} min; pictures arrived: {sum(outcome)}; "
          f"failed: {outcome.count(False)}; faults: {len(fault_ends)}")
    print(f"recovery: at most {worst} failed cycle(s) after a fault ended ({worst_what or 'none'}); goal <= 2")
    print(f"resident memory: {figures['rss100']} KiB at cycle 100, {figures['rssEnd']} KiB at cycle {len(outcome)}, "
          f"growth {growth:.2f} MiB; goal < 2 MiB")
    print(f"open files: {figures['fds100']} at cycle 100, {figures['fdsEnd']} at the end; "
          f"every 100 cycles: {figures['fds']}")
    print(f"stop during a stalled transfer: {stop_seconds:.2f} s, status {status}; goal < 2 s, status 0")
    good = (worst <= 2 and growth < 2 and figures["fdsEnd"] <= figures["fds100"] and status == 0
            and stop_seconds < 2)
    print("PASSED" if good else "FAILED")
    sys.exit(0 if good else 1)


main()
