#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/ without the tests, with the
# flags and hardening a Debian package build gets from dpkg-buildflags, stripped, then cpack.
# Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

dir=build-package
# hardening=+all adds bindnow to the defaults (PIE, relro, fortify, stack protector).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The Release flags come after CMAKE_CXX_FLAGS, so -O3 wins over dpkg's -O2; its -g is
# stripped from the package.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/cmake/strip_for_package.sh" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/qilvan-pelorin_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)

deb=$(ls "$dir"/qilvan-pelorin_*.deb)
echo "$PWD/$deb"
