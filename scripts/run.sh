#!/usr/bin/env bash
# Installs what is missing, builds, and starts qilvan-pelorin: the window, under xvfb-run when
# there is no display. Arguments are passed on (--headless ... runs without a window).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qilvan-pelorin
program=build/src/app/qilvan-pelorin
if [ "${1:-}" != "--headless" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$program" "$@"
fi
exec "$program" "$@"
