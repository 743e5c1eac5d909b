#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of src/, tests/ and bench/
# and exits non-zero on any finding. Installs clang-tidy and the build's packages when missing.
#
#   scripts/lint.sh               every source file
#   scripts/lint.sh FILE...       only these (paths from the repository root)
#
# A whole run checks the unity sources of build-lint/ (each floor and test program as a few files
# that include its sources), so that Qt's headers are parsed and walked once per few sources
# instead of once per source; the findings name the sources themselves. Single files are checked
# with the compile commands of build/.
# SKYLOUPE_LINT_JOBS sets how many files are checked at once (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/prepare.sh

# Source files are named after the class they hold, in snake_case (docs/development.md, "Naming").
misnamed=$(git ls-files src tests bench fuzz | grep -E '\.(h|cpp)$' | grep -vE '/[a-z0-9_]+\.(h|cpp)$' || true)
if [ -n "$misnamed" ]; then
    echo "lint: these source file names are not snake_case:" >&2
    echo "$misnamed" >&2
    exit 1
fi

jobs=${SKYLOUPE_LINT_JOBS:-2}
clang_tidy=clang-tidy-14
skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}" clang-tidy-14
# A unity file includes sources, which bugprone-suspicious-include would report in every one.
unity_checks=
if (($# > 0)); then
    skyloupe_configure
    commands=build
else
    unity_checks=-bugprone-suspicious-include
    if [ ! -f build-lint/build.ninja ]; then
        cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON >/dev/null
    fi
    commands=build-lint
fi
# Diagnostics in the included sources of a unity file count as the sources' own.
header_filter='/(src/[a-z]+|floors/[a-z]+/[a-z]+|tests(/[a-z]+)?|bench)/[A-Za-z0-9_]+\.(h|cpp)$'

# clang-tidy reads the compile commands; the moc and resource steps must have run so that every
# include the compiler would see exists.
mapfile -t autogen < <(ninja -C "$commands" -t targets all | sed -n 's/^\([A-Za-z0-9_.+-]*_autogen\): phony$/\1/p')
cmake --build "$commands" -j "$jobs" --target "${autogen[@]}" >/dev/null

# The sources to check.
if (($# > 0)); then
    files=()
    for file in "$@"; do
        files+=("$root/${file#"$root"/}")
    done
else
    # The unity files, and any source of ours compiled on its own; generated files (moc, resources)
    # and the probe that must not compile are left out.
    mapfile -t files < <(python3 - "$root" <<'EOF'
import json, sys
root = sys.argv[1]
seen = []
for entry in json.load(open(f"{root}/build-lint/compile_commands.json")):
    file = entry["file"]
    ours = file.startswith((f"{root}/src/", f"{root}/tests/", f"{root}/bench/"))
    unity = "/Unity/unity_" in file and "/floor_probe_" not in file
    if not (ours or unity) or file.startswith(f"{root}/tests/floors/") or file in seen:
        continue
    seen.append(file)
print("\n".join(sorted(seen)))
EOF
)
fi
if ((${#files[@]} == 0)); then
    echo "lint: no source files found in $commands/compile_commands.json" >&2
    exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$SECONDS

# Checks one file: its report goes to a log of its own, so that parallel runs do not interleave.
lint_one() {
    local file=$1 log="$logs/${1//\//_}"
    local rc=0
    "$clang_tidy" -p "$commands" --quiet --header-filter="$header_filter" ${unity_checks:+--checks="$unity_checks"} "$file" >"$log.out" 2>&1 || rc=$?
    echo "$rc" >"$log.rc"
    if ((rc == 0)); then
        echo "  ok        ${file#"$root"/}"
    else
        echo "  findings  ${file#"$root"/}"
    fi
}
export -f lint_one
export logs root clang_tidy commands header_filter unity_checks

echo "clang-tidy: checking ${#files[@]} files, $jobs at a time"
printf '%s\n' "${files[@]}" | xargs -d '\n' -n 1 -P "$jobs" bash -c 'lint_one "$1"' lint_one

failed=0
for file in "${files[@]}"; do
    log="$logs/${file//\//_}"
    if [ "$(cat "$log.rc")" != 0 ]; then
        failed=$((failed + 1))
        echo
        echo "== ${file#"$root"/} $(sed -n 's#^\#include "'"$root"'/\(.*\)"$#\1#p' "$file" | tr '\n' ' ')"
        grep -v -e '^[0-9]* warnings\? generated\.$' -e '^[0-9]* warnings\? and [0-9]* errors\? generated\.$' \
            -e '^[0-9]* errors\? generated\.$' -e '^Error while processing ' "$log.out" || true
    fi
done
# A finding in a header is reported by every file that includes it: counted once.
findings=$( (grep -hE '^[^ ].*:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' "$logs"/*.out || true) | sort -u | wc -l)

elapsed=$((SECONDS - start))
if ((failed > 0)); then
    echo "lint: FAILED: $findings findings; clang-tidy failed on $failed of ${#files[@]} files (${elapsed}s)"
    exit 1
fi
echo "lint: passed: ${#files[@]} files, no findings (${elapsed}s)"
