#!/usr/bin/env bash
# Installs what is missing, builds, and starts qilvan-pelorin. Arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qilvan-pelorin
exec build/src/app/qilvan-pelorin "$@"
