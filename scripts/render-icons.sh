#!/usr/bin/env bash
# Renders the program's icon, dist/icons/io.github.qilvan.pelorin.svg, into the PNG sizes of
# the hicolor theme under dist/icons/hicolor. The PNGs are committed so that neither a build
# nor a packager needs librsvg; run this after changing the SVG (the dist_files test fails
# while they differ).
set -euo pipefail
cd "$(dirname "$0")/../dist/icons"

out=${1:-hicolor}
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$out/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" io.github.qilvan.pelorin.svg \
    -o "$out/${size}x${size}/apps/io.github.qilvan.pelorin.png"
done
