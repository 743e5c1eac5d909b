#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG (resources/icons/) and the about window's
# banner (resources/about-banner.svg) as a JPEG picture. Run after changing an SVG and commit the
# rendered files; the build uses them as they are.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
if ! command -v rsvg-convert >/dev/null; then
    ${SUDO:-$([ "$(id -u)" -eq 0 ] || echo sudo)} apt-get install -y librsvg2-bin
fi
if ! command -v convert >/dev/null; then
    ${SUDO:-$([ "$(id -u)" -eq 0 ] || echo sudo)} apt-get install -y imagemagick
fi
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" skyloupe-uploader.svg -o "skyloupe-uploader-$size.png"
done
# The notification area's icon while the last upload failed.
for size in 16 22 24 32 48 64; do
    rsvg-convert -w "$size" -h "$size" skyloupe-uploader-warning.svg -o "skyloupe-uploader-warning-$size.png"
done
# The about window's banner, stored as a JPEG picture.
rsvg-convert -w 346 -h 89 ../about-banner.svg -o /tmp/skyloupe-about-banner.png
convert /tmp/skyloupe-about-banner.png -quality 90 ../about-banner.jpg
rm -f /tmp/skyloupe-about-banner.png
