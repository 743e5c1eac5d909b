#!/usr/bin/env python3
"""A scripted session of the windowed program, for bench/window_stalls.sh (which starts Xvfb, openbox
and the session bus this runs on).

Usage: window_stalls.py PROGRAM WORK_FOLDER SOURCE_FOLDER

Starts the servers of the session, writes the settings, runs PROGRAM with its stall monitor on
(SKYLOUPE_STALL_REPORT), drives it with xdotool step by step, quits it with F10 and prints the
figures of the report: median, 99th percentile and worst lateness of the window thread's 4 ms
timer, and the stalls (16 ms and more) of each step.

The servers:
  - an FTP server (pyftpdlib) on a fixed loopback port, stopped and started again by the session;
  - the tests' HTTP camera server, behind a relay on a fixed port that holds back each connection's
    answer for CAMERA_DELAY seconds (10) and can be stopped and started again;
  - a Secret Service that answers each question after KEYRING_DELAY seconds (5): a relay that owns
    org.freedesktop.secrets on this session bus and passes every call on to a gnome-keyring-daemon on
    a second bus, holding the answers back.
"""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

PROGRAM, WORK, SOURCE = sys.argv[1:4]
CAMERA_DELAY = float(os.environ.get("CAMERA_DELAY", "10"))
KEYRING_DELAY = float(os.environ.get("KEYRING_DELAY", "5"))
INTERVAL = int(os.environ.get("INTERVAL", "2"))
DOWN_CYCLES = 10
PYTHON = "/usr/bin/python3"
MAIN_TITLE = "SkyloupeWeb - Image Uploader"

started = time.time()


def say(text):
    print(f"[{time.time() - started:6.1f} s] {text}", flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---- The keyring: a relay that answers late -------------------------------------------------------

class KeyringRelay:
    """Owns org.freedesktop.secrets on the session bus and passes each call to the same object on
    `upstream` (where gnome-keyring-daemon runs); the answers of a question (calls that come while
    the last one was less than two seconds ago) go back no sooner than `delay` after its first call."""

    def __init__(self, upstream, delay):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.delay = delay
        self.last_activity = 0.0
        self.question_start = 0.0
        self.questions = 0
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()

        def run():
            self.context.push_thread_default()
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.up = Gio.DBusConnection.new_for_address_sync(upstream, flags, None, None)
            self.down = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            self.down.add_filter(self.filter)
            reply = self.down.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", GLib.Variant("(su)", ("org.freedesktop.secrets", 4)),
                                        None, Gio.DBusCallFlags.NONE, -1, None)
            assert reply.unpack()[0] == 1, "org.freedesktop.secrets is taken on the session bus"
            ready.set()
            self.loop.run()

        threading.Thread(target=run, daemon=True).start()
        ready.wait(10)

    def filter(self, connection, message, incoming):
        Gio = self.Gio
        if (not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL or
                message.get_interface() in ("org.freedesktop.DBus.Peer",)):
            return message
        source = self.GLib.idle_source_new()
        source.set_callback(lambda *_: self.forward(message))
        source.attach(self.context)
        return None

    def forward(self, message):
        Gio = self.Gio
        now = time.monotonic()
        if now - self.last_activity > 2.0:
            self.question_start = now
            self.questions += 1
        self.last_activity = now
        call = Gio.DBusMessage.new_method_call("org.freedesktop.secrets", message.get_path(),
                                               message.get_interface(), message.get_member())
        if message.get_body() is not None:
            call.set_body(message.get_body())
        self.up.send_message_with_reply(call, Gio.DBusSendMessageFlags.NONE, 60000, None,
                                        lambda connection, result: self.answered(message, result))
        return False

    def answered(self, message, result):
        Gio = self.Gio
        try:
            answer = self.up.send_message_with_reply_finish(result)
            if answer.get_message_type() == Gio.DBusMessageType.ERROR:
                reply = message.new_method_error_literal(answer.get_error_name(), "error from the keyring")
            else:
                reply = message.new_method_reply()
                if answer.get_body() is not None:
                    reply.set_body(answer.get_body())
        except Exception as error:  # the keyring went away: tell the caller
            reply = message.new_method_error_literal("org.freedesktop.DBus.Error.Failed", str(error))
        wait = self.question_start + self.delay - time.monotonic()

        def send():
            self.last_activity = time.monotonic()
            self.down.send_message(reply, Gio.DBusSendMessageFlags.NONE)
            return False

        if wait > 0:
            source = self.GLib.timeout_source_new(int(wait * 1000))
            source.set_callback(lambda *_: send())
            source.attach(self.context)
        else:
            send()


def start_keyring():
    """A gnome-keyring-daemon with an unlocked login keyring on a bus of its own; returns that bus's
    address and the processes to stop."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                            input="keyring of the bench", env=environment, capture_output=True, text=True,
                            timeout=30)
    pid = None
    for line in daemon.stdout.splitlines():
        if line.startswith("GNOME_KEYRING_PID="):
            pid = int(line.split("=", 1)[1])
    # The daemon takes its name on the bus a moment after it forks.
    for _ in range(100):
        owner = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], capture_output=True, text=True)
        if "true" in owner.stdout:
            break
        time.sleep(0.1)
    else:
        raise SystemExit(f"gnome-keyring-daemon did not start: {daemon.stderr.strip()}")
    return address, bus, pid


# ---- The camera: a relay that answers late ---------------------------------------------------------

class LateRelay:
    """Listens on `port` and passes each connection on to `upstream_port`, holding back the first
    bytes of the answer until `delay` seconds after the connection came. Stops (every connection
    closed, the port refused) and starts again on the same port."""

    def __init__(self, port, upstream_port, delay):
        self.port, self.upstream_port, self.delay = port, upstream_port, delay
        self.listener = None
        self.sockets = set()
        self.lock = threading.Lock()

    def start(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        threading.Thread(target=self.accept, args=(self.listener,), daemon=True).start()

    def stop(self):
        self.listener.close()
        with self.lock:
            for connection in self.sockets:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                connection.close()
            self.sockets.clear()

    def accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            came = time.monotonic()
            try:
                upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets.update((client, upstream))
            threading.Thread(target=self.pipe, args=(client, upstream, None), daemon=True).start()
            threading.Thread(target=self.pipe, args=(upstream, client, came + self.delay), daemon=True).start()

    def pipe(self, source, target, hold_until):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if hold_until is not None:
                    time.sleep(max(0.0, hold_until - time.monotonic()))
                    hold_until = None
                target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


# ---- The upload server ----------------------------------------------------------------------------

FTP_SERVER = """
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("bench", "secret", sys.argv[2], perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.passive_ports = range(int(sys.argv[3]), int(sys.argv[3]) + 20)
server = FTPServer(("127.0.0.1", int(sys.argv[1])), FTPHandler)
print("ready", flush=True)
server.serve_forever()
"""


class FtpServer:
    def __init__(self, port, folder):
        self.port, self.folder = port, folder
        self.passive = free_port()
        self.process = None

    def start(self):
        self.process = subprocess.Popen([PYTHON, "-c", FTP_SERVER, str(self.port), self.folder, str(self.passive)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.process.stdout.readline()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


# ---- The windows ----------------------------------------------------------------------------------

def xdotool(*arguments, check=False):
    result = subprocess.run(["xdotool", *arguments], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(arguments)}: {result.stderr.strip()}")
    return result.stdout.strip()


def visible_windows():
    """The visible windows of the program: id -> title."""
    ids = xdotool("search", "--onlyvisible", "--pid", str(program.pid), "--name", ".").split()
    return {wid: xdotool("getwindowname", wid) for wid in ids}


def active_title():
    return xdotool("getactivewindow", "getwindowname")


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


class Session:
    def __init__(self):
        self.steps = []  # (name, wall start, wall end)
        self.boxes = []
        self.main = None

    def step(self, name):
        if self.steps and self.steps[-1][2] is None:
            self.steps[-1][2] = time.time()
        self.steps.append([name, time.time(), None])
        say(name)

    def end(self):
        if self.steps and self.steps[-1][2] is None:
            self.steps[-1][2] = time.time()

    def wait(self, seconds, expected=()):
        """Waits, closing any window other than the main one and those `expected` (titles) that shows
        meanwhile: a message box gets Return."""
        deadline = time.time() + seconds
        while True:
            for wid, title in visible_windows().items():
                if wid == self.main or title in expected:
                    continue
                self.answer(wid, title)
            if time.time() >= deadline:
                return
            time.sleep(min(0.5, max(0.0, deadline - time.time())))

    def answer(self, wid, title):
        """Answers a window the session did not open (a message box) with Return, keeping a
        picture of it."""
        self.boxes.append((self.steps[-1][0], title))
        picture = os.path.join(WORK, f"box-{len(self.boxes)}.png")
        if len(self.boxes) <= 20 and shutil.which("import"):
            subprocess.run(["import", "-window", wid, picture], capture_output=True)
        say(f"  answering the window '{title}' with Return ({os.path.basename(picture)})")
        xdotool("windowactivate", "--sync", wid)
        key("Return")
        time.sleep(0.3)

    def wait_for_window(self, seconds, condition):
        deadline = time.time() + seconds
        while time.time() < deadline:
            for wid, title in visible_windows().items():
                if wid != self.main and condition(title):
                    return wid, title
            time.sleep(0.2)
        return None, None

    def to_main(self):
        xdotool("windowactivate", "--sync", self.main)
        time.sleep(0.3)


def settings_file(folder, host):
    def dword(value):
        return f"dword:{value:08x}"

    values = {
        "language": '"English"', "host": f'"{host}"', "login": '"bench"', "password": '"secret"',
        "directory": '"/"', "filename": '"bench"', "refresh": dword(INTERVAL), "passive": dword(1),
        "keep trying": dword(1), "autorun ftp": dword(1), "ask before quitting": dword(0),
    }
    path = os.path.join(folder, "Quenlax", "Skyloupe Image Uploader.reg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n")
        for name, value in values.items():
            out.write(f'"{name}"={value}\n')


def main():
    global program
    processes = []
    keyring_pid = None
    ftp = None
    try:
        # Servers.
        address, bus, keyring_pid = start_keyring()
        processes.append(bus)
        relay = KeyringRelay(address, KEYRING_DELAY)
        picture = os.path.join(SOURCE, "resources", "about-banner.jpg")
        camera = subprocess.Popen([PYTHON, os.path.join(SOURCE, "tests", "capture", "http_camera_server.py"),
                                   picture, "anna", "secret"], stdout=subprocess.PIPE, text=True)
        processes.append(camera)
        camera_port = int(camera.stdout.readline())
        late_camera = LateRelay(free_port(), camera_port, CAMERA_DELAY)
        late_camera.start()
        uploads = os.path.join(WORK, "uploads")
        os.makedirs(uploads)
        ftp = FtpServer(free_port(), uploads)
        ftp.start()

        settings_file(os.environ["XDG_CONFIG_HOME"], f"127.0.0.1:{ftp.port}")
        subprocess.run([PROGRAM, "--set", "Driver=0"], check=True, capture_output=True)
        report = os.path.join(WORK, "stalls.txt")
        log = open(os.path.join(WORK, "program.log"), "w")
        program = subprocess.Popen([PROGRAM], env=dict(os.environ, SKYLOUPE_STALL_REPORT=report),
                                   stdout=log, stderr=subprocess.STDOUT)
        processes.append(program)

        session = Session()
        session.step("start: the main window with the test pattern, uploading every %d s" % INTERVAL)
        for _ in range(150):
            found = [wid for wid, title in visible_windows().items() if title == MAIN_TITLE]
            if found:
                session.main = found[0]
                break
            time.sleep(0.2)
        else:
            raise SystemExit("The main window did not show; see " + log.name)
        session.wait(5)

        for name, shortcut in (("F2 program settings", "F2"), ("F3 image settings", "F3"),
                               ("F4 source (choose the camera in use)", "F4"), ("F5 server settings", "F5")):
            session.step(f"{name}: open, then Enter")
            session.to_main()
            key(shortcut)
            wid, title = session.wait_for_window(10, lambda title: True)
            say(f"  open: '{title}'")
            time.sleep(1.5)
            if wid:
                xdotool("windowactivate", "--sync", wid)
                key("Return")
                # (Saving may wait for the keyring.)
                deadline = time.time() + KEYRING_DELAY + 10
                while wid in visible_windows() and time.time() < deadline:
                    time.sleep(0.2)
            session.wait(3)

        session.step("add a network camera (answers after %g s; its password goes to the keyring)" % CAMERA_DELAY)
        session.to_main()
        key("F4")
        source_window, title = session.wait_for_window(10, lambda title: True)
        time.sleep(1)
        xdotool("windowactivate", "--sync", source_window)
        key("Tab", "Tab", "Tab", "space")  # the list, Choose, Cancel: "Add network camera…"
        camera_window, title = session.wait_for_window(10, lambda title: title == "Network camera")
        if not camera_window:
            raise SystemExit("The network camera window did not open")
        time.sleep(1)
        xdotool("windowactivate", "--sync", camera_window)
        address = f"http://127.0.0.1:{late_camera.port}/basic/mjpeg"
        for text in ("Late camera", address, "anna", "secret"):
            xdotool("type", "--delay", "10", text)
            key("Tab")
        key("Return")  # Add: a trial grab first (off the window's thread), then the camera is stored
        # The trial's question if it gave no picture, or a box about the keyring, get Return;
        # the camera window closes by itself once the camera is stored.
        deadline = time.time() + 60
        while time.time() < deadline:
            windows = visible_windows()
            if camera_window not in windows:
                break
            for wid, title in windows.items():
                if wid not in (session.main, source_window, camera_window):
                    session.answer(wid, title)
            time.sleep(0.3)
        say("  the network camera window closed")

        session.step("choose the network camera (opens it)")
        xdotool("windowactivate", "--sync", source_window)
        key("shift+Tab", "shift+Tab", "space")  # from "Add network camera…": Cancel, Choose
        session.wait(CAMERA_DELAY + 8)

        session.step("camera server stopped for 10 s")
        late_camera.stop()
        session.wait(10)
        session.step("camera server started again")
        late_camera.start()
        session.wait(CAMERA_DELAY + 10)

        # (The program gives up on an answer after 10 s: a camera that answers after 10 s never gives
        # a picture, and with "keep trying" the program opens it again at every cycle. Once it answers
        # at once, it comes back, and the session goes on with the test pattern.)
        session.step("camera server answers at once again")
        late_camera.delay = 0
        session.wait(CAMERA_DELAY + 10)

        session.step("back to the test pattern (F4, first line, Enter)")
        session.to_main()
        key("F4")
        wid, title = session.wait_for_window(30, lambda title: title == "Source")
        if wid:
            time.sleep(1)
            xdotool("windowactivate", "--sync", wid)
            key("Home", "Return")
        session.wait(8)

        session.step(f"upload server down for {DOWN_CYCLES} cycles (keep trying on)")
        ftp.stop()
        session.wait(DOWN_CYCLES * INTERVAL)
        session.step("upload server up again")
        ftp.start()
        session.wait(4 * INTERVAL)

        session.step("quit with F10")
        session.to_main()
        for _ in range(4):
            key("F10")
            try:
                program.wait(30)
                break
            except subprocess.TimeoutExpired:
                session.wait(0)
                session.to_main()
        else:
            raise SystemExit("The program did not end after F10: no report")
        session.end()
        say(f"the program ended with status {program.returncode}")

        pictures = os.listdir(uploads)
        say(f"files on the upload server: {', '.join(sorted(pictures)) or 'none'}; "
            f"keyring questions: {relay.questions}")
        summarise(report, session)
    finally:
        if ftp:
            ftp.stop()
        for process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if keyring_pid:
            try:
                os.kill(keyring_pid, 15)
            except OSError:
                pass


def summarise(report, session):
    figures = {}
    stalls = []
    with open(report) as text:
        for line in text:
            name, _, value = line.strip().partition("=")
            if name == "stall":
                start, end, lateness, running, waiting = value.split()
                stalls.append((int(start) / 1000.0, int(end) / 1000.0, float(lateness), float(running),
                               float(waiting)))
            else:
                figures[name] = value
    print()
    print(f"Window thread, 4 ms timer: {figures['samples']} ticks; lateness median {figures['median_ms']} ms, "
          f"99th percentile {figures['p99_ms']} ms, worst {figures['worst_ms']} ms (goal: at most 16 ms); "
          f"{figures['stalls']} stalls of 16 ms or more")
    print()
    print("Stalls of 16 ms or more by the step in which they began (the window frozen for 'total s' in all):")
    print(f"{'step':<78} {'stalls':>6} {'worst ms':>9} {'total s':>8}")
    for name, begin, end in session.steps:
        inside = [s for s in stalls if begin <= s[0] < end]
        worst = max((s[2] for s in inside), default=0.0)
        total = sum(s[1] - s[0] for s in inside)
        print(f"{name:<78} {len(inside):>6} {worst:>9.1f} {total:>8.1f}")
    outside = [s for s in stalls if not any(begin <= s[0] < end for _, begin, end in session.steps)]
    if outside:
        print(f"{'(outside the steps)':<78} {len(outside):>6} {max(s[2] for s in outside):>9.1f}")
    print()
    print("The worst stalls (and meanwhile, the window's thread: ms running, ms ready but waiting for a processor):")
    for start, end, lateness, running, waiting in sorted(stalls, key=lambda s: -s[2])[:8]:
        step = next((name for name, begin, stop in session.steps if begin <= start < stop), "(outside the steps)")
        print(f"  {lateness:9.1f} ms at {time.strftime('%H:%M:%S', time.localtime(start))}"
              f".{int(start * 1000) % 1000:03d}  (running {running:.1f}, waiting {waiting:.1f})  {step}")
    if session.boxes:
        print()
        print("Windows the session closed or answered:")
        for step, title in session.boxes:
            print(f"  '{title}' in: {step}")


program = None
if __name__ == "__main__":
    main()
