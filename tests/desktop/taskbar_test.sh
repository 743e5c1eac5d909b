#!/bin/sh
# Starts the program on a real X server with a window manager (openbox) and a panel with a
# notification area (tint2), as a desktop user would, and checks that the main window, an ordinary
# window, has its taskbar entry while it is shown, and that minimising hides it into the
# notification area; that a second start brings the first one's window back and ends; and that
# "/tray" given before the panel starts hides the window once it has.
#   taskbar_test.sh PROGRAM
set -u
program=$1
. "$(dirname "$0")/desktop_support.sh"

display=$(free_display 90)
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
# Under AddressSanitizer: libxkbcommon-x11 copies a counted, unterminated name with strndup, which
# strict string checks take for a read past its end.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
start_xvfb "$display"
openbox >"$work/openbox.log" 2>&1 &
pids="$pids $!"
tint2 >"$work/tint2.log" 2>&1 &
tint2_pid=$!
pids="$pids $tint2_pid"
# The notification area is there once the panel owns the system tray selection of the screen.
tray_owned() {
    python3 -c '
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
display = x.XOpenDisplay(None)
sys.exit(0 if display and x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
'
}
for _ in $(seq 100); do tray_owned && break; sleep 0.1; done
tray_owned || fail "tint2's notification area did not start: $(cat "$work/tint2.log")"

store_english

# Starts the program with the given arguments, its output in $work/LOG, and sets $window to its main
# window once that shows (empty when it does not within 30 s).
start_program() { # LOG ARGUMENT...
    log=$1
    shift
    "$program" "$@" >"$work/$log" 2>&1 &
    program_pid=$!
    pids="$pids $program_pid"
    window=
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name '^SkyloupeWeb - Image Uploader$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && return
        sleep 0.1
    done
}
# Whether $window is unmapped within 10 s.
becomes_unmapped() {
    for _ in $(seq 100); do
        xwininfo -id "$window" | grep -q 'IsUnMapped' && return 0
        sleep 0.1
    done
    return 1
}

start_program program.log
[ -n "$window" ] || fail "the main window did not appear: $(cat "$work/program.log")"
# The window manager takes the window over and sets its states.
for _ in $(seq 50); do
    xprop -id "$window" _NET_WM_STATE | grep -q '_NET_WM_STATE(ATOM)' && break
    sleep 0.1
done
sleep 0.5

state=$(xprop -id "$window" _NET_WM_STATE)
type=$(xprop -id "$window" _NET_WM_WINDOW_TYPE)
echo "$state"
echo "$type"
case $state in *_NET_WM_STATE_SKIP_TASKBAR*) fail "the main window has no taskbar entry" ;; esac
case $type in *_NET_WM_WINDOW_TYPE_NORMAL*) ;; *) fail "the main window is not an ordinary window" ;; esac

xdotool windowminimize "$window"
becomes_unmapped || fail "minimising did not hide the main window"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$work/program.log")"

# A second start on the same settings brings the hidden window back and ends.
first_pid=$program_pid
"$program" >"$work/second.log" 2>&1 &
second_pid=$!
pids="$pids $second_pid"
for _ in $(seq 100); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second_pid" 2>/dev/null && fail "a second start kept running beside the first"
wait "$second_pid" || fail "the second start failed: $(cat "$work/second.log")"
for _ in $(seq 100); do xwininfo -id "$window" | grep -q 'IsViewable' && break; sleep 0.1; done
xwininfo -id "$window" | grep -q 'IsViewable' || fail "a second start did not bring the window back"
program_pid=$first_pid

# Started with /tray before the panel, as at log-on: shown, since nothing could bring it back, and
# hidden once the notification area appears.
kill "$program_pid" "$tint2_pid"
wait "$program_pid" "$tint2_pid" 2>/dev/null
for _ in $(seq 50); do tray_owned || break; sleep 0.1; done
start_program program-tray.log /tray
[ -n "$window" ] || fail "without a notification area, /tray did not show the window: $(cat "$work/program-tray.log")"
tint2 >"$work/tint2-late.log" 2>&1 &
pids="$pids $!"
becomes_unmapped || fail "/tray: the window stayed once the notification area appeared"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended: $(cat "$work/program-tray.log")"
echo "passed"
