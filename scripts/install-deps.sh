#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the window need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libidn2-dev libpcre2-dev zlib1g-dev libsqlite3-dev sqlite3
  openssl libssl-dev libcpp-httplib-dev
  prometheus prometheus-alertmanager
  qt6-base-dev libgl-dev
  xvfb xauth fonts-noto-cjk
  dpkg-dev appstream desktop-file-utils man-db groff-base librsvg2-bin lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
