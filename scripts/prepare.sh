# Shared by run.sh and test.sh: installs the Debian packages that are missing, then configures and
# builds the program in build/. Sourced, not run.

SKYLOUPE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
    libjpeg62-turbo-dev
    # QtKeychain reaches the Secret Service through libsecret, which it loads when it runs; the
    # keyring tests start a gnome-keyring-daemon on a session bus of their own.
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    # Network cameras: HTTP(S) through libsoup and GLib's TLS, H.264 over RTSP through libav. For the
    # tests, an RTSP server (gst-rtsp-server through Python's GObject bindings, x264enc).
    libsoup-3.0-0 glib-networking gstreamer1.0-libav
    gir1.2-gst-rtsp-server-1.0 python3-gi gstreamer1.0-plugins-ugly
    # Telling systemd how the service is (sd_notify).
    libsystemd-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    # The desktop test: a window manager, a panel with a notification area, and X tools.
    openbox tint2 x11-utils xdotool
    # The Wayland test: a compositor, and Qt's Wayland platform.
    weston qt6-wayland
    # Checks the desktop entries the program writes.
    desktop-file-utils
    python3 python3-pyftpdlib
    # FTPS: OpenSSL for the program; for the tests, certificates made by the openssl command and
    # pyftpdlib's TLS (python3-openssl). vsftpd: see skyloupe_install_test_servers.
    libssl-dev openssl python3-openssl
    # SFTP: libssh for the program; OpenSSH's server and client tools for the tests (see
    # skyloupe_install_test_servers), and paramiko's server, which has no atomic rename.
    libssh-dev openssh-client python3-paramiko
    # The public-picture check and the heartbeat: libcurl.
    libcurl4-openssl-dev
    # systemd-analyze checks the user unit of packaging/.
    systemd
    # Compiler cache shared by every build folder and every checkout on this machine.
    ccache
)

# Every configure step compiles through ccache. Paths are hashed relative to the checkout, so that a
# fresh clone elsewhere on the machine reuses what an earlier build compiled.
SKYLOUPE_COMPILER_CACHE=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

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
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYLOUPE_WERROR="${SKYLOUPE_WERROR:-OFF}" \
            "${SKYLOUPE_COMPILER_CACHE[@]}"
    fi
}

# Builds the given targets (the program alone: skyloupe-uploader), or everything.
skyloupe_build() {
    skyloupe_configure
    if (($# > 0)); then
        cmake --build build --target "$@"
    else
        cmake --build build
    fi
}

# vsftpd for the FTPS tests and OpenSSH's sshd for the SFTP tests, which start them themselves on
# loopback ports. Where installing one has started the system's service, that service is stopped and
# disabled again: a test tool must not leave a server open on port 21 or 22.
skyloupe_install_test_servers() {
    local package service
    for package in vsftpd:vsftpd openssh-server:ssh; do
        service=${package#*:}
        package=${package%%:*}
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            continue
        fi
        skyloupe_install_packages "$package"
        if [ -d /run/systemd/system ] && command -v systemctl > /dev/null; then
            local sudo=()
            if [ "$(id -u)" -ne 0 ]; then
                sudo=(sudo)
            fi
            "${sudo[@]}" systemctl disable --now "$service" || true
        fi
    done
}

# Installs what is missing and builds the given targets, or everything.
skyloupe_prepare() {
    skyloupe_install_packages "${SKYLOUPE_PACKAGES[@]}"
    skyloupe_build "$@"
}
