#!/usr/bin/env bash
# How long the window's thread is kept from its events in a scripted session of the windowed
# program: its stall monitor (SKYLOUPE_STALL_REPORT) times a 4 ms timer on that thread, and the worst
# lateness is the longest the window was frozen (goal: at most 16 ms, one frame at 60 Hz). The
# session, on Xvfb with openbox, driven by xdotool (bench/window_stalls.py):
#   - every settings window opened and saved with Enter (F2, F3, F4, F5);
#   - a network camera added whose server answers only after 10 s (its password goes to the keyring),
#     chosen, its server stopped for 10 s and started again; then it answers at once again, and the
#     session goes back to the test pattern;
#   - the keyring answers every question after 5 s;
#   - the upload server (pyftpdlib) down for 10 cycles at a 2 s interval with "keep trying" on, then up.
# It prints the median, 99th percentile and worst lateness, and the stalls of each step. Takes about
# three minutes. Run after a build. CAMERA_DELAY, KEYRING_DELAY and INTERVAL change the delays and
# the interval; KEEP_WORK=1 keeps the session's folder (the report, the program's output, a picture
# of each window the session closed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh" >&2; exit 1; }
source "$top/scripts/prepare.sh"
skyloupe_install_packages xvfb xauth openbox x11-utils xdotool dbus gnome-keyring libsecret-1-0 python3 \
    python3-gi python3-pyftpdlib

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP_WORK:-}" ]; then echo "The session's folder (report, program log, screenshots): $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# A home of its own: settings, keyring, GStreamer's registry and the runtime folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM SKYLOUPE_STATE_DIR

display=181
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The program and the keyring relay share a session bus of their own.
dbus-run-session -- /usr/bin/python3 "$top/bench/window_stalls.py" "$program" "$work" "$top"
