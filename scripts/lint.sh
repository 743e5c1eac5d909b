#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of src/, tests/ and bench/
# and exits non-zero on any finding. Installs clang-tidy and the build's packages when missing and
# configures build/ when needed.
#
#   scripts/lint.sh               every source file
#   scripts/lint.sh FILE...       only these (paths from the repository root)
#
# SKYLOUPE_LINT_JOBS sets how many files are checked at once (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/prepare.sh

jobs=${SKYLOUPE_LINT_JOBS:-2}
clang_tidy=clang-tidy-14
skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}" clang-tidy-14
skyloupe_configure

# clang-tidy reads the compile commands of build/; the moc and resource steps must have run so that
# every include the compiler would see exists.
mapfile -t autogen < <(ninja -C build -t targets all | sed -n 's/^\([A-Za-z0-9_.+-]*_autogen\): phony$/\1/p')
cmake --build build -j "$jobs" --target "${autogen[@]}" >/dev/null

# The sources to check: ours, from the compile commands, each once; generated files (moc, resources)
# live in build/ and are left out, and so is the probe that must not compile.
if (($# > 0)); then
    files=()
    for file in "$@"; do
        files+=("$root/${file#"$root"/}")
    done
else
    mapfile -t files < <(python3 - "$root" <<'EOF'
import json, sys
root = sys.argv[1]
seen = []
for entry in json.load(open(f"{root}/build/compile_commands.json")):
    file = entry["file"]
    if not file.startswith((f"{root}/src/", f"{root}/tests/", f"{root}/bench/")):
        continue
    if file.startswith(f"{root}/tests/floors/") or file in seen:
        continue
    seen.append(file)
print("\n".join(sorted(seen)))
EOF
)
fi
if ((${#files[@]} == 0)); then
    echo "lint: no source files found in build/compile_commands.json" >&2
    exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$SECONDS

# Checks one file: its report goes to a log of its own, so that parallel runs do not interleave.
lint_one() {
    local file=$1 log="$logs/${1//\//_}"
    local rc=0
    "$clang_tidy" -p build --quiet "$file" >"$log.out" 2>&1 || rc=$?
    echo "$rc" >"$log.rc"
    if ((rc == 0)); then
        echo "  ok        ${file#"$root"/}"
    else
        echo "  findings  ${file#"$root"/}"
    fi
}
export -f lint_one
export logs root clang_tidy

echo "clang-tidy: checking ${#files[@]} files, $jobs at a time"
printf '%s\n' "${files[@]}" | xargs -d '\n' -n 1 -P "$jobs" bash -c 'lint_one "$1"' lint_one

failed=0
for file in "${files[@]}"; do
    log="$logs/${file//\//_}"
    if [ "$(cat "$log.rc")" != 0 ]; then
        failed=$((failed + 1))
        echo
        echo "== ${file#"$root"/}"
        grep -v -e '^[0-9]* warnings\? generated\.$' -e '^[0-9]* warnings\? and [0-9]* errors\? generated\.$' \
            -e '^[0-9]* errors\? generated\.$' -e '^Error while processing ' "$log.out" || true
    fi
done
# A finding in a header is reported by every file that includes it: counted once.
findings=$(cat "$logs"/*.out | { grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' || true; } | sort -u | wc -l)

elapsed=$((SECONDS - start))
if ((failed > 0)); then
    echo "lint: FAILED: $findings findings; clang-tidy failed on $failed of ${#files[@]} files (${elapsed}s)"
    exit 1
fi
echo "lint: passed: ${#files[@]} files, no findings (${elapsed}s)"
