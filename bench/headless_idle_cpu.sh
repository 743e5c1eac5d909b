#!/usr/bin/env bash
# CPU that `skyloupe-uploader --headless` spends while it waits between two cycles, with the built-in
# test pattern at 1280x720 and 30 frames per second as the camera (the driver stays open between
# cycles, as a camera's does, so that its pictures are settled when one is wanted). The interval is
# 40 s; the figure is measured over 30 s after the first cycle. Goal: at most 1 % of one core.
# Exits non-zero when the figure is over the goal. Run after a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
seconds=30

work=$(mktemp -d)
service=
cleanup() {
    [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/home"
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export SKYLOUPE_STATE_DIR="$work/written" DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null/no-session-bus"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

"$program" --set language=English
"$program" --set Driver=0
"$program" --set refresh=40
"$program" --set host=127.0.0.1:1 # nothing listens: the cycle's upload fails at once
cat >>"$XDG_CONFIG_HOME/Quenlax/Skyloupe Image Uploader.reg" <<'REG'

[HKEY_CURRENT_USER\Software\Quenlax\Skyloupe Image Uploader\Devices\test-pattern]
"width"=dword:00000500
"height"=dword:000002d0
"format"="smpte"
"fps"=dword:0000001e
REG

"$program" --headless >"$work/log.txt" 2>&1 &
service=$!
# Waits for the end of the first cycle.
for _ in $(seq 1 600); do
    grep -q "Upload failed" "$work/log.txt" && break
    sleep 0.1
done
grep -q "Upload failed" "$work/log.txt" || { cat "$work/log.txt" >&2; echo "no cycle came" >&2; exit 1; }
sleep 2 # the worker's last steps
ticks() { awk '{print $14 + $15}' "/proc/$service/stat"; }
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)
percent=$(awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }')
echo "waiting between cycles, test pattern 1280x720 at 30 fps: $percent % of one core (goal: at most 1 %)"
awk -v p="$percent" 'BEGIN { exit !(p <= 1.0) }'
