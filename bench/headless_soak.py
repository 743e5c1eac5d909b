#!/usr/bin/python3
"""Soak run of `skyloupe-uploader --headless` at interval 1 against a local FTP server (pyftpdlib, in
this process) that is disturbed on a schedule, with a local web server (in this process too) that
serves the FTP server's folder as the public site and answers the heartbeat. Run it through
bench/headless_soak.sh, which gives the dated copies a small filesystem of their own (COPIES, a
tmpfs that this script fills for a while).

Every 100 cycles the server is restarted. In each block of 100 cycles: a transfer dropped mid-file
(cycle 20), two "550" refusals (40), two "552" refusals (50), and the camera gone for three cycles and
back (70; the stored camera is switched to one that is not there and back, each followed by SIGHUP).
Once, at cycle 500, the server stalls for 30 seconds before it answers a store.

Beside those, four long disturbances, placed at a fifth, two fifths, three fifths and four fifths of
the run (rounded down to ten cycles), with the blocks' faults left out from five cycles before each
to five cycles after it:
  - the FTP server down (stopped, the port refusing) for min(300, CYCLES/10) cycles, then back;
  - the copies' filesystem full (a filler file) for min(100, CYCLES/10) cycles, then the filler gone:
    every picture must still arrive, and the log tells of the copy that could not be kept once;
  - twice, the public picture stale (the web server answers other bytes for it) for
    min(50, CYCLES/20) cycles: the log tells of it once when it begins and once when it ends, and
    the status record's "public_check" goes "differs" and back to "match".
So a run of 5,000 cycles has a 300-cycle outage at 1,000, a full disk at 2,000 and stale pictures at
3,000 and 4,000; a run of 700 has a 70-cycle outage at 140, a full disk from 280 to 350 and stale
pictures from 420 and 560 for 35 cycles each. Runs shorter than 200 cycles are refused.

A cycle is one step of "cycles" in the status record (status.json in the state folder, read every
20 ms); it arrived when "consecutive_failures" is 0 there. The run fails when the program ends or its
status record stands still for two minutes. Printed: cycles, pictures arrived, the most failed
cycles after each kind of fault ended before a picture arrived again (goal: at most 2), resident
memory from cycle 500 (half the run, below 600 cycles) to the end (goal: growth under 1 MiB), open
files and threads (flat), the copies against their limit, the stale pictures and the outage as the
log tells them, the heartbeats, `--status --json` while running and after, and how long a stop
(SIGTERM) in the middle of a transfer takes.
Usage: headless_soak.py PROGRAM WORKDIR CYCLES COPIES
"""
import collections
import errno
import functools
import http.server
import json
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

program, work, cycles, copies = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
logging.basicConfig(level=logging.WARNING)
USER, PASSWORD = "camera", "soak-password"
COPIES_LIMIT_MIB = 5
FILLER = os.path.join(copies, "filler.bin")  # not a dated copy's name: the program leaves it alone
STALE_BYTES = b"\xff\xd8\xff\xe0 a picture from some other day \xff\xd9"
STATE = os.environ["SKYLOUPE_STATE_DIR"]
STATUS_PATH = os.path.join(STATE, "status.json")


class Disturbance:
    """What the server does to the next stores; set by the schedule, read by the server's thread."""
    lock = threading.Lock()
    drop_next = False
    dropped = 0  # transfers dropped so far
    refusals = []  # replies for the next stores, one each
    stall_seconds = 0


class DroppingDTP(DTPHandler):
    def handle_read(self):
        super().handle_read()
        with Disturbance.lock:
            drop = Disturbance.drop_next and self.tot_bytes_received > 2000
            if drop:
                Disturbance.drop_next = False
                Disturbance.dropped += 1
        if drop:
            self.cmd_channel.close()  # the control connection and the data connection, mid-file

    handle_read_event = handle_read  # what the server's loop calls (the base class binds its own)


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
        self.thread = None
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

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.thread = None

    def restart(self):
        self.stop()
        self.start()


class Site:
    """The public site (the FTP server's folder) and the heartbeat's address, on one web server."""
    lock = threading.Lock()
    stale = False
    beats = {"ok": 0, "fail": 0, "other": 0}

    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.startswith("/ping/"):
                with Site.lock:
                    kind = {"/ping/soak": "ok", "/ping/soak/fail": "fail"}.get(path, "other")
                    Site.beats[kind] += 1
                self.answer(b"OK", "text/plain")
                return
            with Site.lock:
                stale = Site.stale
            if stale and path == "/soak.jpg":
                self.answer(STALE_BYTES, "image/jpeg")
                return
            super().do_GET()

        def answer(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    def __init__(self, root):
        handler = functools.partial(Site.Handler, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()


def run(*arguments, stdin=None):
    return subprocess.run([program, *arguments], input=stdin, capture_output=True, text=True, check=True)


def status_command():
    """`--status --json`: (exit status, the record or None)."""
    try:
        answer = subprocess.run([program, "--status", "--json"], capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        return "timed out", None
    try:
        return answer.returncode, json.loads(answer.stdout)
    except ValueError:
        return answer.returncode, None


def proc_status(pid):
    with open(f"/proc/{pid}/status") as status:
        text = status.read()
    return int(re.search(r"VmRSS:\s+(\d+)", text).group(1)), int(re.search(r"Threads:\s+(\d+)", text).group(1))


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_status():
    try:
        with open(STATUS_PATH, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError):
        return None


def switch_camera(settings, service, present):
    with open(settings, encoding="utf-8") as file:
        text = file.read()
    old, new = ('"soak-camera-away"', '"test-pattern"') if present else ('"test-pattern"', '"soak-camera-away"')
    with open(settings, "w", encoding="utf-8") as file:
        file.write(text.replace('"DriverId"=' + old, '"DriverId"=' + new))
    service.send_signal(signal.SIGHUP)


def fill_disk():
    """Writes to the filler until the copies' filesystem has no room left."""
    file = os.open(FILLER, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        for size in (1 << 20, 4096):  # then what is left, a page at a time
            while True:
                try:
                    os.write(file, b"\0" * size)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(file)


def copies_on_disk():
    """(bytes, files, newest modification time) of the dated copies (the filler not counted)."""
    size, count, newest = 0, 0, 0.0
    for entry in os.scandir(copies):
        if entry.is_file(follow_symlinks=False) and entry.path != FILLER:
            info = entry.stat(follow_symlinks=False)
            size, count, newest = size + info.st_size, count + 1, max(newest, info.st_mtime)
    return size, count, newest


def mib(size):
    return f"{size / (1 << 20):.1f} MiB"


def main():
    if cycles < 200:
        sys.exit("Usage: headless_soak.sh [CYCLES]: at least 200 cycles, so that every disturbance fits")
    root = os.path.join(work, "server")
    os.makedirs(root)
    server = Server(root)
    site = Site(root)

    def place(fifth):
        return (cycles * fifth // 5) // 10 * 10

    outage = (place(1), place(1) + min(300, cycles // 10))
    full_disk = (place(2), place(2) + min(100, cycles // 10))
    stale = [(place(n), place(n) + min(50, cycles // 20)) for n in (3, 4)]
    long_ones = [outage, full_disk, *stale]
    stall_at = 500 if cycles > 520 else None
    base_at = 500 if cycles >= 600 else cycles // 2

    def quiet(cycle):
        return any(start - 5 <= cycle <= end + 5 for start, end in long_ones)

    run("--set", f"host=127.0.0.1:{server.port}")
    run("--set", f"login={USER}")
    run("--set-password", stdin=PASSWORD + "\n")
    run("--set", "refresh=1")
    run("--set", "language=English")
    run("--set", "filename=soak")
    run("--set", "Driver=0")
    run("--set", "saveasimage=1")
    run("--set", f"images directory={copies}")
    run("--set", f"keep copies megabytes={COPIES_LIMIT_MIB}")
    run("--set", f"public address=http://127.0.0.1:{site.port}/soak.jpg")
    run("--set", f"health address=http://127.0.0.1:{site.port}/ping/soak")
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Quenlax", "Skyloupe Image Uploader.reg")
    with open(settings, "a", encoding="utf-8") as file:  # the test pattern as a small camera
        file.write('\n[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader\\Devices\\test-pattern]\n'
                   '"width"=dword:00000140\n"height"=dword:000000f0\n"format"="smpte"\n"fps"=dword:0000001e\n')

    # The program leaves alone a signal that was ignored when it started (so it is under nohup): SIGHUP,
    # which the schedule sends to have the settings read again, must reach it whatever started this run.
    hangup = signal.signal(signal.SIGHUP, signal.SIG_DFL)
    service = subprocess.Popen([program, "--headless"], stdout=subprocess.PIPE, text=True, bufsize=1)
    signal.signal(signal.SIGHUP, hangup)
    lines = []  # (the last cycle seen when the line came, the line)
    seen_cycle = [0]

    def read_lines():
        for line in service.stdout:
            lines.append((seen_cycle[0], line.rstrip("\n")))

    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()

    outcome = []  # per cycle: True when the picture arrived
    checks = []  # per cycle: the public check last seen for it
    reasons = collections.Counter()  # the failed cycles' "last_error"
    fault_ends = []  # (cycle after which a fault had ended, kind)
    figures = {"samples": []}
    status_answers = []  # (cycle, exit status, cycles in the answer)
    camera_back_at = None
    missed = 0
    disk_freed_at = None
    sample_due = None  # (cycle, when): the process is measured half a second after a cycle ends
    last_change = time.monotonic()
    started = time.monotonic()
    while True:
        if service.poll() is not None:
            sys.exit(f"FAILED: the program ended with status {service.returncode} at cycle {len(outcome)}")
        now = time.monotonic()
        if sample_due and now >= sample_due[1]:
            rss, threads = proc_status(service.pid)
            figures["samples"].append((sample_due[0], rss, open_files(service.pid), threads))
            sample_due = None
            if len(outcome) >= cycles:
                break
        record = read_status()
        if record is None or record.get("cycles", 0) <= len(outcome):
            if record is not None and outcome and record.get("cycles") == len(outcome):
                checks[-1] = record.get("public_check")  # the public check has ended within the cycle
            if now - last_change > 120:
                sys.exit(f"FAILED: the status record stood still for two minutes at cycle {len(outcome)}")
            time.sleep(0.02)
            continue
        last_change = now
        if len(outcome) >= cycles:
            time.sleep(0.02)  # a cycle after the last one: it waits for the measure
            continue
        arrived = record.get("consecutive_failures") == 0
        missed += record["cycles"] - len(outcome) - 1
        while len(outcome) < min(record["cycles"], cycles):
            if not arrived:
                reasons[record.get("last_error")] += 1
            outcome.append(arrived)
            checks.append(record.get("public_check"))
        cycle = len(outcome)
        seen_cycle[0] = cycle
        block = cycle % 100

        if cycle == base_at or cycle % 500 == 0 or cycle == cycles:
            sample_due = (cycle, now + 0.5)
        if (cycle % 500 == 0 or cycle == base_at) and cycle < cycles:
            code, answer = status_command()
            status_answers.append((cycle, code, answer.get("cycles") if answer else None))

        # The long disturbances.
        if cycle == outage[0]:
            server.stop()
        elif cycle == outage[1]:
            server.start()
            fault_ends.append((cycle, "FTP server down"))
        if full_disk[0] <= cycle < full_disk[1]:
            fill_disk()  # topped up every cycle, in case the program makes room
        elif cycle == full_disk[1]:
            os.remove(FILLER)
            disk_freed_at = time.time()
            fault_ends.append((cycle, "full disk"))
        for start, end in stale:
            if cycle == start:
                with Site.lock:
                    Site.stale = True
            elif cycle == end:
                with Site.lock:
                    Site.stale = False
                fault_ends.append((cycle, "stale public picture"))

        # The faults of each block of 100, away from the long ones.
        if not quiet(cycle):
            if cycle % 100 == 0 and cycle < cycles:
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
        if cycle == stall_at:
            with Disturbance.lock:
                Disturbance.stall_seconds = 30
            fault_ends.append((cycle + 1, "30-second stall"))
    minutes = (time.monotonic() - started) / 60
    with Site.lock:
        beats = dict(Site.beats)

    # A stop in the middle of a transfer: the server hangs before it answers the store.
    with Disturbance.lock:
        Disturbance.stall_seconds = 60
    time.sleep(2.5)
    stop_started = time.monotonic()
    service.send_signal(signal.SIGTERM)
    status = service.wait(30)
    stop_seconds = time.monotonic() - stop_started
    reader.join(5)
    after_code, after_answer = status_command()
    good = True

    def verdict(ok):
        nonlocal good
        good = good and ok
        return "" if ok else "  <-- not met"

    print(f"cycles: {len(outcome)} in {minutes:.1f} min; pictures arrived: {sum(outcome)}; "
          f"failed: {outcome.count(False)}; faults: {len(fault_ends)}"
          + (f"; {missed} cycle(s) ended between two readings of the status record" if missed else ""))

    print(f"failed cycles by reason: {dict(reasons.most_common())}; transfers dropped mid-file: "
          f"{Disturbance.dropped}")

    worst = {}
    for end, kind in fault_ends:
        failed_after = 0
        while end + failed_after < len(outcome) and not outcome[end + failed_after]:
            failed_after += 1
        worst.setdefault(kind, [0, 0])
        worst[kind][0] = max(worst[kind][0], failed_after)
        worst[kind][1] += 1
    for kind, (most, times) in worst.items():
        print(f"recovery after {kind} ({times}x): at most {most} failed cycle(s); goal <= 2{verdict(most <= 2)}")

    samples = figures["samples"]
    base = next(sample for sample in samples if sample[0] == base_at)
    end = samples[-1]
    growth = (end[1] - base[1]) / 1024
    print(f"resident memory: {base[1]} KiB at cycle {base[0]}, {end[1]} KiB at cycle {end[0]}, "
          f"growth {growth:.2f} MiB; goal < 1 MiB{verdict(growth < 1)}")
    print(f"open files: {base[2]} at cycle {base[0]}, {end[2]} at the end; every 500 cycles: "
          f"{[sample[2] for sample in samples]}{verdict(end[2] <= base[2])}")
    print(f"threads: {base[3]} at cycle {base[0]}, {end[3]} at the end; every 500 cycles: "
          f"{[sample[3] for sample in samples]}{verdict(end[3] <= base[3])}")

    size, count, newest = copies_on_disk()
    print(f"copies: {mib(size)} in {count} files; limit {COPIES_LIMIT_MIB} MiB"
          f"{verdict(0 < size <= COPIES_LIMIT_MIB << 20)}")
    disk_arrived = sum(outcome[full_disk[0]:full_disk[1]])
    disk_length = full_disk[1] - full_disk[0]
    not_kept = [(at, line) for at, line in lines if "could not be kept" in line]
    not_kept_during = [line for at, line in not_kept if full_disk[0] <= at <= full_disk[1] + 1]
    print(f"full disk, cycles {full_disk[0] + 1}-{full_disk[1]}: {disk_arrived} of {disk_length} pictures "
          f"arrived{verdict(disk_arrived == disk_length)}")
    print(f"  the copy that could not be kept told {len(not_kept_during)} time(s) then, {len(not_kept)} in all; "
          f"goal once{verdict(len(not_kept_during) == 1 and len(not_kept) == 1)}")
    for line in not_kept[:3]:
        print(f"    {line[1]}")
    resumed = disk_freed_at is not None and newest > disk_freed_at
    print(f"  copies kept again after the disk had room: {'yes' if resumed else 'no'}{verdict(resumed)}")

    differs_lines = [at for at, line in lines if "The public picture is not the one uploaded" in line]
    again_lines = [at for at, line in lines if "The public picture is the one uploaded again" in line]
    fetch_failed = [line for at, line in lines if "The public picture cannot be fetched" in line]
    for start, end in stale:
        told = sum(1 for at in differs_lines if start <= at <= end + 1)
        told_again = sum(1 for at in again_lines if end <= at <= end + 10)
        differs_seen = "differs" in checks[start:end]
        match_after = "match" in checks[end:end + 10]
        ok = told == 1 and told_again == 1 and differs_seen and match_after
        print(f"stale public picture, cycles {start + 1}-{end}: told {told}x, told again {told_again}x after; "
              f"status {'differs' if differs_seen else 'never differs'} then "
              f"{'match' if match_after else 'no match'}{verdict(ok)}")
    others = len(differs_lines) - len(stale)
    print(f"  public picture told as differing {len(differs_lines)}x in all, as unreachable {len(fetch_failed)}x; "
          f"goal {len(stale)} and 0{verdict(others == 0 and not fetch_failed)}")

    outage_failed = outcome[outage[0]:outage[1]].count(False)
    repeats = []
    for at, line in lines:
        found = re.search(r"([\d][\d,.\u00a0\u202f ]*) more times", line)
        if found and outage[0] <= at <= outage[1] + 2:
            repeats.append((int(re.sub(r"\D", "", found.group(1))), line))
    told_lines = [line for at, line in lines if outage[0] <= at <= outage[1]]
    try:
        with open(os.path.join(STATE, "logs.txt"), encoding="utf-8") as file:
            logs_file = file.read().splitlines()
    except OSError:
        logs_file = []
    collapsed = max(repeats, default=(0, ""))
    in_file = bool(collapsed[1]) and collapsed[1] in logs_file
    print(f"outage, cycles {outage[0] + 1}-{outage[1]}: {outage_failed} failed cycles; "
          f"collapsed as {collapsed[0]} more times (goal >= {outage_failed - 10}), "
          f"{'also' if in_file else 'not'} in logs.txt{verdict(collapsed[0] >= outage_failed - 10 and in_file)}")
    if collapsed[1]:
        print(f"    {collapsed[1]}")
    print(f"  log lines during the outage: {len(told_lines)}; goal < 20{verdict(len(told_lines) < 20)}")

    ok_beats, fail_beats = beats["ok"], beats["fail"]
    arrived_count, failed_count = sum(outcome), outcome.count(False)
    beats_ok = abs(ok_beats - arrived_count) <= 3 and abs(fail_beats - failed_count) <= 3 and beats["other"] == 0
    print(f"heartbeats: {ok_beats} after a success, {fail_beats} after a failure, {beats['other']} elsewhere; "
          f"goal one per cycle ({arrived_count} and {failed_count}){verdict(beats_ok)}")

    running_ok = bool(status_answers) and all(code in (0, 1) and answered is not None and answered >= at
                                              for at, code, answered in status_answers)
    after_cycles = after_answer.get("cycles") if after_answer else None
    after_ok = after_code in (0, 1) and after_cycles is not None and after_cycles >= len(outcome)
    print(f"--status --json while running: {[(at, code, answered) for at, code, answered in status_answers]} "
          f"(cycle, exit status, cycles){verdict(running_ok)}")
    print(f"--status --json after the stop: exit status {after_code}, cycles {after_cycles}{verdict(after_ok)}")

    print(f"stop during a stalled transfer: {stop_seconds:.2f} s, status {status}; goal < 2 s, status 0"
          f"{verdict(status == 0 and stop_seconds < 2)}")
    print("PASSED" if good else "FAILED")
    sys.exit(0 if good else 1)


main()
