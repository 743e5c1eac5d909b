#!/usr/bin/env bash
# Measures the capture control's CPU cost at 1280x720, 30 fps, with the test-pattern driver and two
# camera-like drivers (a moving ball as YUY2 and as MJPEG), under a virtual display, with a settings
# folder of its own. Run after a build; exits non-zero when a figure is over its goal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/bench/bench_capture_cpu"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
else
    QT_QPA_PLATFORM=offscreen "$program"
fi
