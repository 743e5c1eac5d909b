#!/bin/sh
# Starts a Wayland compositor of its own (Weston, in a window of an Xvfb server, which gives it a
# keyboard and a pointer), runs the Wayland session tests of the windows in it, then starts the
# program itself there: its main window becomes a shown, drawn toplevel window, and F5 typed on the
# compositor's keyboard opens the FTP settings, and a second start brings the main window forward and
# ends. SCREENSHOT=FILE keeps a picture of the screen then.
#   wayland_test.sh WAYLAND_TESTS PROGRAM
set -u
tests=$1
program=$2
. "$(dirname "$0")/desktop_support.sh"
# Under AddressSanitizer: Qt's Wayland plugin leaves libwayland-client's objects to the end of the
# process and is unloaded before the leak check, which then cannot name what it reports. The
# program's own code is leak-checked by the other tests, on the offscreen platform.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
fi
# No session bus: no notification area, as on a desktop without one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus

display=$(free_display 120)
start_xvfb "$display"
DISPLAY=":$display" weston --backend=x11-backend.so --use-pixman --socket=wayland-test --width=1024 --height=768 \
    --idle-time=0 --no-config >"$work/weston.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wayland-test" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/wayland-test" ] || fail "Weston did not start: $(cat "$work/weston.log")"
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland
# Keys typed on the compositor's keyboard.
compositor_key() { DISPLAY=":$display" xdotool mousemove 512 384 key "$1"; }
# Whether the program has made a toplevel window with the given title, and drawn into a surface.
has_window() { grep -q "xdg_toplevel@[0-9]*\\.set_title(\"$1\")" "$work/program.log"; }
wait_for_window() {
    for _ in $(seq 300); do
        has_window "$1" && grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$work/program.log" && return 0
        sleep 0.1
    done
    return 1
}

"$tests" || fail "the Wayland session tests"

# The program.
store_english
WAYLAND_DEBUG=client "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids="$pids $program_pid"
wait_for_window "SkyloupeWeb - Image Uploader" ||
    fail "the program's main window was not shown: $(grep -v '^\[' "$work/program.log" | tail -20)"
sleep 1
compositor_key F5
wait_for_window "FTP settings" || fail "F5 on the compositor's keyboard did not open the FTP settings"
if [ -n "${SCREENSHOT:-}" ] && command -v import >/dev/null; then
    sleep 1
    DISPLAY=":$display" import -window root "$SCREENSHOT"
fi
kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(grep -v '^\[' "$work/program.log" | tail -20)"

# A second start on the same settings ends at once, and the running program shows its main window
# anew (a Wayland client cannot raise a window it has: a new toplevel comes to the front).
main_windows() { grep -c 'xdg_toplevel@[0-9]*\.set_title("SkyloupeWeb - Image Uploader")' "$work/program.log"; }
before=$(main_windows)
"$program" >"$work/second.log" 2>&1 &
second_pid=$!
pids="$pids $second_pid"
for _ in $(seq 100); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second_pid" 2>/dev/null && fail "a second start kept running beside the first"
wait "$second_pid" || fail "the second start failed: $(cat "$work/second.log")"
for _ in $(seq 50); do [ "$(main_windows)" -gt "$before" ] && break; sleep 0.1; done
[ "$(main_windows)" -gt "$before" ] || fail "a second start did not bring the main window forward"
echo "passed"
