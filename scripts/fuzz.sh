#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs them.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
# TARGET is bmp, settings, ftp_reply or language (all of them when left out or "all"); each runs for
# SECONDS seconds (30 when left out) on a copy of its seed corpus. Prints one line per target with
# the inputs it ran; exits non-zero when a target crashed, with the input kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prepare.sh

TARGETS=(bmp settings ftp_reply language)
target=${1:-all}
seconds=${2:-30}
if [ "$target" = all ]; then
    selected=("${TARGETS[@]}")
else
    target=${target#fuzz_}
    if [[ ! " ${TARGETS[*]} " =~ " $target " ]]; then
        echo "usage: scripts/fuzz.sh [${TARGETS[*]// /|}|all] [SECONDS]" >&2
        exit 2
    fi
    selected=("$target")
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "SECONDS must be a whole number above 0, not '$seconds'" >&2
    exit 2
fi

# The seed inputs of a target besides its own folder of fuzz/corpus/.
seeds_of() {
    case "$1" in
    bmp) echo tests/data/bmp/*.bmp ;;
    language) echo languages/*.ini ;;
    esac
}

skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}" clang-14 clang libclang-rt-14-dev libfuzzer-14-dev
if [ ! -f build-fuzz/build.ninja ]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
        -DSKYLOUPE_FUZZ=ON -DSKYLOUPE_BUILD_TESTS=OFF -DSKYLOUPE_BUILD_BENCHMARKS=OFF \
        -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}" "${SKYLOUPE_COMPILER_CACHE[@]}"
fi
cmake --build build-fuzz -j2 --target "${selected[@]/#/fuzz_}"

mkdir -p build-fuzz/artifacts build-fuzz/logs
# The corpus copies and the files the targets write live in memory when /dev/shm is there.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/skyloupe-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for name in "${selected[@]}"; do
    corpus="$scratch/corpus-$name"
    mkdir -p "$corpus" "$scratch/tmp-$name"
    cp fuzz/corpus/"$name"/* $(seeds_of "$name") "$corpus"/
    log=build-fuzz/logs/$name.log
    status=0
    TMPDIR="$scratch/tmp-$name" build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=25 \
        -artifact_prefix=build-fuzz/artifacts/"$name"- "$corpus" >"$log" 2>&1 || status=$?
    runs=$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -n 1 || true)
    if [ "$status" -ne 0 ]; then
        failed+=("$name")
        tail -n 40 "$log" >&2
        echo "$name: FAILED after $(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#') runs (log: $log;" \
            "input: $(grep -o 'build-fuzz/artifacts/[^ ]*' "$log" | tail -n 1))"
    else
        echo "$name: ${runs:-no final count (log: $log)}"
    fi
done
if ((${#failed[@]} > 0)); then
    echo "Crashed: ${failed[*]}" >&2
    exit 1
fi
