#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests), and starts SkyloupeWeb Image
# Uploader. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/prepare.sh
skyloupe_prepare skyloupe-uploader

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<TXT
There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the program's windows
cannot be shown. The program is built at build/skyloupe-uploader. To start it anyway:

  xvfb-run -a build/skyloupe-uploader          in a virtual display (nothing visible)
  QT_QPA_PLATFORM=offscreen ./run.sh           without any display

Commands that need no display:
  build/skyloupe-uploader --finish SOURCE.bmp OUTPUT.jpg   finish a frame with your image settings
  build/skyloupe-uploader --upload FILE                    send a file with your FTP settings
  build/skyloupe-uploader --list-drivers                   list the capture drivers
  build/skyloupe-uploader --snapshot OUTPUT.jpg            one finished picture from your camera

Everything it does without windows:
TXT
    build/skyloupe-uploader --help >&2
    exit 0
fi
exec build/skyloupe-uploader "$@"
