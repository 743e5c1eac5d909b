#!/usr/bin/env python3
"""Helper of bench/publish_torture.sh: the parts that are easier in Python than in bash.

  publish_torture.py freeport HOST...           a TCP port free on every HOST
  publish_torture.py portrange COUNT HOST...    the first of COUNT consecutive ports free on every HOST
  publish_torture.py wait HOST PORT SECONDS [PID]
        waits until HOST:PORT takes connections (exit 1: not in time, or process PID ended)
  publish_torture.py run PROGRAM PUBLIC WORK COUNT RESULT SERVER MODE
        COUNT publishes of pictures of 1 KB, 120 KB, 1 MB and 5 MB in turn, each with content of
        its own, with `PROGRAM --upload`, while a reader polls the public file PUBLIC on the
        server's disk every 20 ms; appends one JSON line of counts to RESULT
  publish_torture.py table RESULT                the Markdown table of RESULT's lines

Environment of `run`: RUN_TIMEOUT (seconds per upload command, 120), CASE_BUDGET (seconds for all
publishes of one server and mode, 420; the publishes left are not made), POLL_MS (20)."""
import hashlib
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

SIZES = [1 << 10, 120 << 10, 1 << 20, 5 << 20]


def port_is_free(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind((host, port))
        except OSError:
            return False
    return True


def free_port(hosts):
    for _ in range(100):
        with socket.socket() as probe:
            probe.bind((hosts[0], 0))
            port = probe.getsockname()[1]
        if all(port_is_free(host, port) for host in hosts):
            return port
    raise SystemExit("no free port")


def port_range(count, hosts):
    import random

    for _ in range(200):
        first = random.randrange(20000, 32000 - count)
        if all(port_is_free(host, port) for host in hosts for port in range(first, first + count)):
            return first
    raise SystemExit("no free port range")


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_listening(host, port, seconds, pid=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and (pid is None or running(pid)):
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Reader:
    """Polls the public file as a visitor's browser would and checks each read against the complete
    pictures published so far."""

    def __init__(self, public, poll):
        self.public = public
        self.poll = poll
        self.known = set()           # digests of every picture handed to the program so far
        self.current = b""           # the picture being published now
        self.arrived_once = False    # a publish has arrived: from now on the file must be there
        self.reads = self.broken = self.missing = 0
        self.broken_samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        verified = None  # (inode, size, mtime, ctime) of the last read found whole
        next_poll = time.monotonic()
        while not self.stop.is_set():
            try:
                with open(self.public, "rb") as file:
                    status = os.fstat(file.fileno())
                    signature = (status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)
                    self.reads += 1
                    if signature != verified:
                        data = file.read()
                        if hashlib.sha1(data).digest() in self.known:
                            verified = signature
                        else:
                            verified = None
                            self.broken += 1
                            if len(self.broken_samples) < 5:
                                current = self.current
                                partial = len(data) < len(current) and current.startswith(data)
                                self.broken_samples.append(
                                    f"{len(data)} bytes" + (f", the first part of the {len(current)}-byte picture "
                                                            "being published" if partial else ""))
            except FileNotFoundError:
                if self.arrived_once:
                    self.reads += 1
                    self.missing += 1
            except OSError as error:
                self.reads += 1
                self.broken += 1
                if len(self.broken_samples) < 5:
                    self.broken_samples.append(str(error))
            next_poll += self.poll
            pause = next_poll - time.monotonic()
            if pause > 0:
                self.stop.wait(pause)
            else:
                next_poll = time.monotonic()


def run(program, public, work, count, result, server, mode):
    run_timeout = float(os.environ.get("RUN_TIMEOUT", "120"))
    budget = float(os.environ.get("CASE_BUDGET", "420"))
    reader = Reader(public, float(os.environ.get("POLL_MS", "20")) / 1000.0)
    picture = os.path.join(work, "picture.jpg")
    failures_path = os.path.join(work, "failures.log")
    arrived = identical = timeouts = 0
    seconds = []
    failure_lines = {}  # program lines of failed publishes, with how often each came
    first_failure = None
    started = time.monotonic()
    reader.thread.start()
    done = 0
    with open(failures_path, "a") as failures:
        for index in range(count):
            if time.monotonic() - started > budget:
                break
            size = SIZES[index % len(SIZES)]
            data = os.urandom(size)
            with open(picture + ".new", "wb") as file:
                file.write(data)
            os.replace(picture + ".new", picture)
            reader.known.add(hashlib.sha1(data).digest())
            reader.current = data
            begin = time.monotonic()
            try:
                finished = subprocess.run([program, "--upload", picture], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=run_timeout)
                status, output = finished.returncode, finished.stdout.decode("utf-8", "replace")
            except OSError as error:
                status, output = "not started", f"(the program could not be started: {error})\n"
            except subprocess.TimeoutExpired as expired:
                timeouts += 1
                status = "timeout"
                output = (expired.stdout or b"").decode("utf-8", "replace") + \
                    f"(killed after {run_timeout:g} s)\n"
            seconds.append(time.monotonic() - begin)
            done += 1
            try:
                with open(public, "rb") as file:
                    same = file.read() == data
            except OSError:
                same = False
            identical += same
            if status == 0:
                arrived += 1
                reader.arrived_once = True
            if status != 0 or not same:
                failures.write(f"--- publish {index + 1}, {size} bytes, exit {status}, public file "
                               f"{'identical' if same else 'NOT identical'}\n{output}")
                lines = [line for line in output.splitlines() if line.strip()]
                if status == 0 and not same:
                    lines = ["(exit 0 but the public file differs from the picture sent)"]
                for line in lines:
                    # Lines differ only by their time stamp: count them without it.
                    key = line.split("] ", 1)[1] if line.startswith("[") and "] " in line else line
                    failure_lines[key] = failure_lines.get(key, 0) + 1
                if first_failure is None:
                    first_failure = index + 1
    time.sleep(0.1)  # a last poll or two after the last publish
    reader.stop.set()
    reader.thread.join()
    line = {
        "server": server, "mode": mode, "planned": count, "publishes": done, "arrived": arrived,
        "identical": identical, "broken": reader.broken, "missing": reader.missing, "reads": reader.reads,
        "median": statistics.median(seconds) if seconds else None,
        "max": max(seconds) if seconds else None, "timeouts": timeouts,
        "first_failure": first_failure, "failure_lines": failure_lines,
        "broken_samples": reader.broken_samples, "seconds": round(time.monotonic() - started, 1),
    }
    with open(result, "a") as file:
        file.write(json.dumps(line) + "\n")
    print(f"  {done} publishes in {line['seconds']} s: {arrived} arrived, {identical} identical, "
          f"{reader.broken} broken and {reader.missing} missing of {reader.reads} reads", flush=True)


def table(result):
    rows = [json.loads(line) for line in open(result) if line.strip()]
    print("| Server | Mode | Publishes | Arrived (exit 0) | Bytes-identical | Broken reads | Missing-file reads "
          "| Reads | Median s/publish | Notes |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    notes_below = []
    for row in rows:
        if "not_run" in row:
            print(f"| {row['server']} | {row['mode']} | – | – | – | – | – | – | – | not run: {row['not_run']} |")
            continue
        notes = []
        if row["publishes"] < row["planned"]:
            notes.append(f"{row['planned'] - row['publishes']} not made (time budget)")
        if row["timeouts"]:
            notes.append(f"{row['timeouts']} timed out")
        if row["first_failure"]:
            notes.append(f"first failure at publish {row['first_failure']}")
            common = sorted(row["failure_lines"].items(), key=lambda item: -item[1])
            notes_below.append((row, common))
        if row["broken_samples"]:
            notes.append("broken: " + "; ".join(row["broken_samples"][:2]))
        median = f"{row['median']:.3f}" if row["median"] is not None else "–"
        print(f"| {row['server']} | {row['mode']} | {row['publishes']} | {row['arrived']} | {row['identical']} "
              f"| {row['broken']} | {row['missing']} | {row['reads']} | {median} | {'; '.join(notes)} |")
    for row, common in notes_below:
        print(f"\n{row['server']}, {row['mode']}: program lines of the failed publishes (times seen):")
        for text, times in common[:8]:
            print(f"    {times:4d}x  {text}")


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "freeport":
        print(free_port(arguments))
    elif command == "portrange":
        print(port_range(int(arguments[0]), arguments[1:]))
    elif command == "wait":
        pid = int(arguments[3]) if len(arguments) > 3 else None
        sys.exit(0 if wait_listening(arguments[0], int(arguments[1]), float(arguments[2]), pid) else 1)
    elif command == "run":
        program, public, work, count, result, server, mode = arguments
        run(program, public, work, int(count), result, server, mode)
    elif command == "table":
        table(arguments[0])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
