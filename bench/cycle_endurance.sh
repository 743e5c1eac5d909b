#!/usr/bin/env bash
# The upload cycle with the test pattern at 1280x720, 30 fps, both overlays, JPEG quality 80 and a
# dated copy, uploading to a local pyftpdlib server:
#   1. the user-interface thread's block per cycle over BLOCK_CYCLES cycles (default 200), driven
#      directly, each after the previous upload ended;
#   2. CYCLES cycles (default 1000, about 17 minutes) on the real one-second timer at interval 1:
#      log lines, every server file checked after each upload, resident memory and open files at
#      cycle 100 and at the last cycle.
# Usage: bench/cycle_endurance.sh [CYCLES]   (e.g. 20 for a quick check of the harness)
# Settings, frames, copies and the server's folder live in a temporary folder removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/bench/bench_cycle"
[ -x "$program" ] || { echo "Build first: ./test.sh, then cmake --build build --target bench_cycle" >&2; exit 1; }
cycles=${1:-1000}
block=${BLOCK_CYCLES:-200}
[[ "$cycles" =~ ^[0-9]+$ && "$block" =~ ^[0-9]+$ ]] || { echo "Usage: $0 [CYCLES]  (BLOCK_CYCLES=N)" >&2; exit 2; }

source "$top/scripts/prepare.sh"
skyloupe_install_packages python3 python3-pyftpdlib

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/state" "$work/home"
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work"
export QT_QPA_PLATFORM=offscreen
"$program" --block "$block" --cycles "$cycles"
