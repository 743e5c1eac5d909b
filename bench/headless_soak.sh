#!/usr/bin/env bash
# Soak run of the uploader without windows: CYCLES cycles (default 5000, about 85 minutes) at interval
# 1 against a local FTP server disturbed on a schedule, with the FTP server down for a long while, the
# dated copies' disk full for a while and the public picture stale twice (see headless_soak.py),
# printing recovery, resident memory, open files, threads, the copies, what the log told and the time
# a stop takes. Not part of ./test.sh: it runs too long.
#
# The full disk: the whole run goes into a mount namespace of its own (unshare --mount, private
# propagation), where a 32 MiB tmpfs is mounted on the copies folder; headless_soak.py fills it with
# a filler file for a while and then deletes the filler. Nothing of it is seen outside the run, and
# the mount goes with the namespace when the run ends, however it ends. Root mounts directly; anyone
# else gets root in a user namespace of their own (unshare --map-root-user), where the kernel allows
# unprivileged user namespaces.
# Usage: bench/headless_soak.sh [CYCLES]   (at least 200; e.g. 700, about 12 minutes, for a quick check:
# the long disturbances are placed at fifths of the run and shortened to fit, see headless_soak.py)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
cycles=${1:-5000}
[[ "$cycles" =~ ^[0-9]+$ ]] && ((cycles >= 200)) || { echo "Usage: $0 [CYCLES]   (CYCLES at least 200)" >&2; exit 2; }

if [ -z "${SKYLOUPE_SOAK_NAMESPACE:-}" ]; then
    source "$top/scripts/prepare.sh"
    skyloupe_install_packages python3 python3-pyftpdlib util-linux mount
    namespace=(unshare --mount --propagation private)
    if [ "$(id -u)" -ne 0 ]; then
        namespace=(unshare --user --map-root-user --mount --propagation private)
    fi
    SKYLOUPE_SOAK_NAMESPACE=1 exec "${namespace[@]}" "$0" "$cycles"
fi

work=$(mktemp -d)
trap 'umount "$work/copies" 2> /dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/state" "$work/home" "$work/copies"
mkdir -m 700 "$work/runtime"
mount -t tmpfs -o size=32m,mode=0755 skyloupe-soak-copies "$work/copies" ||
    { echo "The copies' small filesystem cannot be mounted (tmpfs on $work/copies)" >&2; exit 1; }
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export SKYLOUPE_STATE_DIR="$work/state/written"
export DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null/no-session-bus" # no keyring: the password goes to the file
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM SKYLOUPE_SOAK_NAMESPACE
/usr/bin/python3 "$top/bench/headless_soak.py" "$program" "$work" "$cycles" "$work/copies"
