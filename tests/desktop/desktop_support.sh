# Shared by the desktop tests, which source it: a work folder removed at the end with every process
# started, failing with a reason, a home of its own, a free X display, and a stored language.

work=$(mktemp -d)
pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The program's folders inside the work folder, the runtime folder the owner's alone.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Prints the first free X display number from $1 on.
free_display() {
    number=$1
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    echo "$number"
}

# Starts Xvfb on display :$1 and waits until it answers.
start_xvfb() {
    Xvfb ":$1" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids="$pids $!"
    for _ in $(seq 150); do DISPLAY=":$1" xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# Stores English as the language, so that the program starts straight into its main window.
store_english() {
    mkdir -p "$XDG_CONFIG_HOME/Quenlax"
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]\n"language"="English"\n' \
        >"$XDG_CONFIG_HOME/Quenlax/Skyloupe Image Uploader.reg"
}
