#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG (resources/icons/). Run after changing the
# SVG and commit the PNG files; the build uses them as they are.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
if ! command -v rsvg-convert >/dev/null; then
    ${SUDO:-$([ "$(id -u)" -eq 0 ] || echo sudo)} apt-get install -y librsvg2-bin
fi
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" skyloupe-uploader.svg -o "skyloupe-uploader-$size.png"
done
