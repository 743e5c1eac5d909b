#!/bin/sh
# Checks the systemd user unit with systemd-analyze, the built program standing in for the installed
# one, and fails on any complaint, warnings included.
# Usage: verify_unit.sh UNIT PROGRAM
set -eu
unit=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
sed "s|^ExecStart=/usr/bin/skyloupe-uploader |ExecStart=$program |" "$unit" >"$work/skyloupe-uploader.service"
grep -q "^ExecStart=$program --headless\$" "$work/skyloupe-uploader.service" || {
    echo "ExecStart does not run /usr/bin/skyloupe-uploader --headless" >&2
    exit 1
}
grep -q '^Restart=on-failure$' "$work/skyloupe-uploader.service" || { echo "no restart on failure" >&2; exit 1; }
grep -q '^Type=notify$' "$work/skyloupe-uploader.service" || { echo "not Type=notify" >&2; exit 1; }
grep -q '^WatchdogSec=[1-9]' "$work/skyloupe-uploader.service" || { echo "no watchdog" >&2; exit 1; }
complaints=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$work/skyloupe-uploader.service" 2>&1) || {
    echo "$complaints" >&2
    exit 1
}
if [ -n "$complaints" ]; then
    echo "$complaints" >&2
    exit 1
fi
echo "skyloupe-uploader.service verified"
