#!/bin/sh
# Runs PROGRAM with a Secret Service of its own: a gnome-keyring-daemon on the session bus that
# dbus-run-session gave this script, keeping a new login keyring in a temporary home and unlocked
# with a password given here. The user's own keyring is never reached.
#   dbus-run-session -- sh with_test_keyring.sh PROGRAM [ARGUMENT...]
# PROGRAM finds SKYLOUPE_TEST_KEYRING=unlocked, or the reason the daemon did not start.
set -u
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
if printf 'keyring of the tests' |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >"$home/daemon.log" 2>&1; then
    export SKYLOUPE_TEST_KEYRING=unlocked
else
    SKYLOUPE_TEST_KEYRING="gnome-keyring-daemon did not start: $(cat "$home/daemon.log")"
    export SKYLOUPE_TEST_KEYRING
fi
"$@"
