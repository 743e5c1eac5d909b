#!/usr/bin/env bash
# Times the whole `skyloupe-uploader --finish` command on a 1920x1080 BMP next to ImageMagick's
# convert doing the same work (greyscale, negate, resize to half, two texts, quality 80) and next to
# cjpeg -quality 80 (plain load and encode), with hyperfine. Prints each tool's time relative to cjpeg.
# Installs hyperfine, ImageMagick and cjpeg when they are missing. Run from anywhere after a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }

source "$top/scripts/prepare.sh"
skyloupe_install_packages hyperfine imagemagick libjpeg-turbo-progs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A photo-like frame: smooth colour fields with noise, as a 24-bit BMP.
convert -size 1920x1080 plasma:fractal -seed 7 -attenuate 0.3 +noise Gaussian -type TrueColor "BMP3:$work/frame.bmp"

# The program's settings for this run: greyscale, negative, resize to half, both texts, quality 80.
mkdir -p "$work/config/Quenlax"
cat > "$work/config/Quenlax/Skyloupe Image Uploader.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Quenlax\Skyloupe Image Uploader]
"jpeg quality"=dword:00000050
"grayscale"=dword:00000001
"invert"=dword:00000001
"resize"=dword:00000001
"resize width"=dword:000003c0
"resize height"=dword:0000021c
"text"="skyloupe.example.net"
"text-name"="DejaVu Sans"
"date-name"="DejaVu Sans"
REG

stamp=$(date '+%-d.%m.%Y %H:%M:%S')
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"
hyperfine --warmup 3 --min-runs 20 --export-json "$work/times.json" \
    -n cjpeg "cjpeg -quality 80 -outfile $work/plain.jpg $work/frame.bmp" \
    -n skyloupe "$program --finish $work/frame.bmp $work/finished.jpg" \
    -n imagemagick "convert $work/frame.bmp -colorspace Gray -negate -resize 960x540! -font DejaVu-Sans \
        -fill white -pointsize 11 -annotate +10+21 skyloupe.example.net \
        -fill yellow -pointsize 13 -gravity SouthEast -annotate +10+10 '$stamp' -quality 80 $work/magick.jpg"

python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
base = runs["cjpeg"]
print("\nMedian wall time relative to cjpeg -quality 80 (plain load and encode):")
for name in ("cjpeg", "skyloupe", "imagemagick"):
    print(f"  {name:12s} {runs[name] * 1000:8.1f} ms  {runs[name] / base:6.2f} x")
PY
