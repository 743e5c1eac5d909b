#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as .clang-format says, and names the
# files that are not; with --fix, formats them in place. Installs clang-format when missing.
#   scripts/format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prepare.sh
skyloupe_install_packages clang-format-14
clang_format=clang-format-14

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    "$clang_format" -i "${files[@]}"
    exit 0
fi
unformatted=()
for file in "${files[@]}"; do
    if ! "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done
if ((${#unformatted[@]} > 0)); then
    printf 'not formatted (scripts/format.sh --fix formats them):\n'
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "format: ${#files[@]} files, all formatted"
