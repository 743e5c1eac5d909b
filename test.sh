#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh
skyloupe_prepare
skyloupe_install_test_servers
# Two tests at a time: each test keeps to folders, ports and servers of its own.
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --timeout 300 --parallel 2 "$@"
