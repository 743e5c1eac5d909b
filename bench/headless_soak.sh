#!/usr/bin/env bash
# Soak run of the uploader without windows: CYCLES cycles (default 1000, about 25 minutes) at interval
# 1 against a local FTP server disturbed on a schedule (see headless_soak.py), printing recovery,
# resident memory, open files and the time a stop takes. Not part of ./test.sh: it runs too long.
# Usage: bench/headless_soak.sh [CYCLES]   (e.g. 120 for a quick check of the harness)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
cycles=${1:-1000}
[[ "$cycles" =~ ^[0-9]+$ ]] || { echo "Usage: $0 [CYCLES]" >&2; exit 2; }

source "$top/scripts/prepare.sh"
skyloupe_install_packages python3 python3-pyftpdlib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/state" "$work/home"
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export SKYLOUPE_STATE_DIR="$work/state/written"
export DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null/no-session-bus" # no keyring: the password goes to the file
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
/usr/bin/python3 "$top/bench/headless_soak.py" "$program" "$work" "$cycles"
