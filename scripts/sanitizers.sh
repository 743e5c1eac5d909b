#!/usr/bin/env bash
# Runs the whole suite in an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/), and the
# tests of code that runs worker threads (thread_tests, CTest label "threads") under ThreadSanitizer
# (build-tsan/).
#   scripts/sanitizers.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prepare.sh
skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}"

which=${1:-all}
export QT_QPA_PLATFORM=offscreen
suppressions=$PWD/tests/sanitizers

# Unity builds (each floor compiled as a few large files) about halve the time these builds take;
# the everyday build in build/ stays file by file.
configure() { # folder, extra cmake arguments...
    local folder=$1
    shift
    if [ ! -f "$folder/build.ninja" ]; then
        cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}" \
            -DSKYLOUPE_BUILD_BENCHMARKS=OFF -DCMAKE_UNITY_BUILD=ON "$@" "${SKYLOUPE_COMPILER_CACHE[@]}"
    fi
}

if [ "$which" = asan ] || [ "$which" = all ]; then
    configure build-asan -DSKYLOUPE_ASAN=ON
    cmake --build build-asan
    export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
    export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # The tests that reach network cameras (through libsoup, which leaves allocations behind) run
    # with whole allocation stacks, so that lsan.supp tells its leaks from ours; GLib's frames have
    # no frame pointers, and the fast unwinder stops at them. The others keep the fast one.
    network='NetworkCamera|HttpCamera|HttpsCamera|RtspCamera|Keyring'
    # The time-lapse tests run GStreamer's H.264 encoder and MP4 writer, whose plugins leave a buffer
    # of GLib's behind at exit that no stack tells apart from ours: their memory is checked, their
    # leaks are not.
    videos='Timelapse'
    ctest --test-dir build-asan --output-on-failure --timeout 600 --parallel 2 -E "$network|$videos"
    ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0 \
        ctest --test-dir build-asan --output-on-failure --timeout 600 -R "$network"
    ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0} \
        ctest --test-dir build-asan --output-on-failure --timeout 600 -R "$videos"
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
    configure build-tsan -DSKYLOUPE_TSAN=ON
    cmake --build build-tsan --target thread_tests
    # (die_after_fork=0: a test that starts a command, such as mount, forks a process with threads;
    # the child only runs the command.)
    TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0 \
        ctest --test-dir build-tsan --output-on-failure --timeout 600 -L '^threads$'
fi
