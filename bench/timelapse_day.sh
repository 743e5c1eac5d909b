#!/usr/bin/env bash
# Makes the time-lapse video of one day of dated copies at a 10 s interval: 8,640 full-HD JPEG
# pictures (GStreamer's moving ball), written 10 s apart, in a temporary folder. Prints the wall
# time and the peak resident memory of `skyloupe-uploader --timelapse` against the goals (at most
# 10 minutes on two cores, at most 300 MB) and exits non-zero when one is missed. Takes minutes and
# about 2 GB of disk; run after a build. PICTURES=N makes a shorter day.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
for tool in gst-launch-1.0 python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
pictures=${PICTURES:-8640}
goal_seconds=600
goal_kilobytes=$((300 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
free_kilobytes=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
needed_kilobytes=$((pictures * 250 + 1024 * 1024))
if [ "$free_kilobytes" -lt "$needed_kilobytes" ]; then
    echo "Not enough disk space in $work: $((free_kilobytes / 1024)) MB free, $((needed_kilobytes / 1024)) MB needed" >&2
    exit 1
fi
mkdir "$work/copies"
echo "Making $pictures pictures of 1920×1080..."
gst-launch-1.0 -q videotestsrc num-buffers="$pictures" pattern=ball ! video/x-raw,width=1920,height=1080 \
    ! jpegenc quality=85 ! multifilesink location="$work/copies/raw-%05d.jpg"
# The program runs in the C locale, whose dated names are "d MMM yyyy HH-mm-ss.jpg" (the date alone
# at midnight); the write times are 10 s apart from midnight on.
python3 - "$work/copies" "$pictures" <<'PYTHON'
import datetime, os, sys
folder, count = sys.argv[1], int(sys.argv[2])
midnight = datetime.datetime(2024, 6, 21)
for i in range(count):
    moment = midnight + datetime.timedelta(seconds=10 * i)
    month = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()[moment.month - 1]
    name = f"{moment.day} {month} {moment.year}"
    if moment.time() != datetime.time(0, 0):
        name += moment.strftime(" %H-%M-%S")
    path = os.path.join(folder, name + ".jpg")
    os.rename(os.path.join(folder, f"raw-{i:05d}.jpg"), path)
    written = moment.timestamp()
    os.utime(path, (written, written))
PYTHON
echo "Pictures: $(du -sh "$work/copies" | cut -f1)"

echo "Making the video..."
LC_ALL=C.UTF-8 XDG_CONFIG_HOME="$work/config" SKYLOUPE_STATE_DIR="$work/state" \
    /usr/bin/time -v -o "$work/time.txt" "$program" --timelapse "$work/copies" "$work/day.mp4"
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
seconds=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
peak_kilobytes=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
cpu=$(awk -F': ' '/Percent of CPU/ { print $2 }' "$work/time.txt")
echo "Video: $(du -h "$work/day.mp4" | cut -f1)"
printf 'Wall time: %s (%.0f s; goal at most %d s), CPU %s\n' "$wall" "$seconds" "$goal_seconds" "$cpu"
printf 'Peak resident memory: %d MB (goal at most %d MB)\n' $((peak_kilobytes / 1024)) $((goal_kilobytes / 1024))
missed=0
awk -v s="$seconds" -v g="$goal_seconds" 'BEGIN { exit !(s > g) }' && { echo "Wall time goal missed" >&2; missed=1; }
[ "$peak_kilobytes" -le "$goal_kilobytes" ] || { echo "Memory goal missed" >&2; missed=1; }
exit $missed
