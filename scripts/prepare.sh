# Shared by run.sh and test.sh: installs the Debian packages that are missing, then configures and
# builds the program in build/. Sourced, not run.

SKYLOUPE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libjpeg62-turbo-dev
    # QtKeychain reaches the Secret Service through libsecret, which it loads when it runs; the
    # keyring tests start a gnome-keyring-daemon on a session bus of their own.
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    python3 python3-pyftpdlib
    # systemd-analyze checks the user unit of packaging/.
    systemd
)

# Installs those of the given Debian packages that are missing (apt-get update once, sudo when not root).
skyloupe_install_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures build/ unless it already is.
skyloupe_configure() {
    if [ ! -f build/build.ninja ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}"
    fi
}

skyloupe_build() {
    skyloupe_configure
    cmake --build build
}

skyloupe_prepare() {
    skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}"
    skyloupe_build
}
