#!/usr/bin/env bash
# Builds the Release configuration the way a Debian package is built (Debian's hardening flags from
# dpkg-buildflags, in build-release/), makes the Debian package with CPack, checks it with lintian,
# desktop-file-validate and appstreamcli, then installs it with apt on this machine, starts the
# program from its desktop entry under Xvfb, runs `skyloupe-uploader --list-drivers`, and removes
# it again, checking that nothing of it is left behind.
#   scripts/package.sh            all of it
#   scripts/package.sh --no-install   build and check the package only
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prepare.sh
skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}" dpkg-dev lintian appstream desktop-file-utils dex man-db

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -rf build-release
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}" \
    -DSKYLOUPE_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${SKYLOUPE_COMPILER_CACHE[@]}"
cmake --build build-release
build-release/skyloupe-uploader --list-drivers

echo "== The package"
(cd build-release && cpack -G DEB >/dev/null)
package=$(ls build-release/skyloupe-uploader_*.deb)
dpkg-deb --info "$package" | sed -n '/Package:/,$p'
echo "== lintian"
# Errors and warnings fail.
lintian --fail-on error,warning "$package"

echo "== Desktop entry and AppStream data"
desktop-file-validate packaging/net.example.skyloupe.Uploader.desktop
appstreamcli validate --no-net packaging/net.example.skyloupe.Uploader.metainfo.xml

if [ "${1:-}" = --no-install ]; then
    exit 0
fi
if dpkg-query -W skyloupe-uploader >/dev/null 2>&1; then
    echo "skyloupe-uploader is installed already on this machine; not touching it" >&2
    exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
home=$(mktemp -d)
remove() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y skyloupe-uploader >/dev/null; }
# Set before the install, so that an install that fails half-way is taken back as well.
trap 'remove; rm -rf "$home"' EXIT
echo "== Install with apt"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "./$package" >/dev/null
installed=$(dpkg-query -L skyloupe-uploader)
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_DATA_HOME=$home/data
unset QT_QPA_PLATFORM
/usr/bin/skyloupe-uploader --list-drivers
MANWIDTH=80 man skyloupe-uploader | head -n 5

echo "== Started from its desktop entry"
xvfb-run -a sh -c '
    openbox >/dev/null 2>&1 &
    dex /usr/share/applications/net.example.skyloupe.Uploader.desktop
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name "^SkyloupeWeb - Image Uploader$" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "the main window did not appear"; exit 1; }
    xprop -id "$window" _NET_WM_ICON | head -c 60; echo
    xprop -id "$window" _NET_WM_ICON | grep -q "Icon (" || { echo "the main window has no icon"; exit 1; }
    echo "main window shown with its icon"
    kill "$(xdotool getwindowpid "$window")"
'

echo "== Removed again"
remove
trap 'rm -rf "$home"' EXIT
left=0
while IFS= read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
        echo "left behind: $path"
        left=1
    fi
done <<<"$installed"
exit $left
