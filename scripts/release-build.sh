#!/usr/bin/env bash
# Builds the Release configuration the way a Debian package would: Debian's hardening flags from
# dpkg-buildflags, in build-release/. Tests are not built; the program and the benchmarks are.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prepare.sh
skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}" dpkg-dev

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -rf build-release
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}" \
    -DSKYLOUPE_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build build-release
build-release/skyloupe-uploader --list-drivers
