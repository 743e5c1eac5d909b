#!/usr/bin/env bash
# Network cameras at 1280x720 and 30 fps on loopback, served by the tests' camera servers: the CPU
# of an MJPEG stream over HTTP and of an RTSP H.264 stream with the live picture off and on, the
# RTSP camera's first frame, and a grab from a snapshot address beside the time curl takes to fetch
# the same picture (goal: at most 1.5 times). Also the re-opening after a drop: the MJPEG camera goes
# away and comes back 20 times, and each time the seconds until a grab works again are counted (goal:
# within 10 s, 20 of 20). Run after a build; exits non-zero when a figure is over its goal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bench="$top/build/bench/bench_network_camera_cpu"
program="$top/build/skyloupe-uploader"
[ -x "$bench" ] && [ -x "$program" ] || { echo "Build first: ./test.sh" >&2; exit 1; }
source "$top/scripts/prepare.sh"
skyloupe_install_packages curl xvfb xauth

work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work" \
    DBUS_SESSION_BUS_ADDRESS=disabled:

# A 1280x720 picture of a few hundred KB, as a camera's JPEG of a busy scene is.
/usr/bin/python3 - "$work/picture.jpg" <<'PY'
import sys, gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
pipeline = Gst.parse_launch(
    "videotestsrc pattern=snow num-buffers=1 ! video/x-raw,width=1280,height=720 ! jpegenc quality=50 "
    f"! filesink location={sys.argv[1]}")
pipeline.set_state(Gst.State.PLAYING)
pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
pipeline.set_state(Gst.State.NULL)
PY
CAMERA_FPS=30 /usr/bin/python3 "$top/tests/capture/http_camera_server.py" "$work/picture.jpg" anna secret \
    > "$work/http-port" &
pids+=($!)
/usr/bin/python3 "$top/tests/capture/rtsp_camera_server.py" --width 1280 --height 720 --fps 30 > "$work/rtsp-port" &
pids+=($!)
for file in http-port rtsp-port; do
    for _ in $(seq 100); do [ -s "$work/$file" ] && break; sleep 0.1; done
done
http="http://127.0.0.1:$(cat "$work/http-port")"
rtsp="rtsp://127.0.0.1:$(cat "$work/rtsp-port")"
echo "Picture: $(stat -c %s "$work/picture.jpg") bytes"

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" "$http/mjpeg" "$rtsp/h264" "$http/snapshot.jpg" "$http" | tee "$work/figures" ||
    status=1

# A grab from the snapshot address beside curl's fetch of the same picture (curl's own time for the
# whole fetch, without starting a process; medians of 50): on loopback, and through a relay that
# delays every byte by 10 ms each way and carries 10 MB/s, as a camera on a home network. The goal
# is judged on the relay: on loopback the fetch takes about a millisecond, and decoding the picture
# (which curl does not do) is most of a grab.
curl_median() {
    for _ in $(seq 50); do curl -s -o /dev/null -w '%{time_total}\n' "$1"; done | sort -n | sed -n 25p
}
grab_median() { sed -n 's/^snapshot grab median \([0-9.]*\) s$/\1/p' "$1"; }
compare() { # what, grab seconds, curl seconds
    local ratio
    ratio=$(/usr/bin/python3 -c "print(f'{$2 / $3:.2f}')")
    echo "Snapshot address, $1: a grab takes $2 s, curl's fetch $3 s: $ratio times"
    RATIO=$ratio
}
compare "loopback" "$(grab_median "$work/figures")" "$(curl_median "$http/snapshot.jpg")"

port=$(cat "$work/http-port")
/usr/bin/python3 "$top/tests/transfer/delaying_relay.py" 127.0.0.2 127.0.0.1 10 10000000 "$port" > "$work/relay" &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/relay" 2>/dev/null && break; sleep 0.1; done
relayed="http://127.0.0.2:$port/snapshot.jpg"
QT_QPA_PLATFORM=offscreen "$bench" --snapshot "$relayed" > "$work/relayed"
cat "$work/relayed"
compare "through the relay (goal 1.5)" "$(grab_median "$work/relayed")" "$(curl_median "$relayed")"
/usr/bin/python3 -c "import sys; sys.exit(0 if $RATIO <= 1.5 else 1)" || status=1
exit $status
