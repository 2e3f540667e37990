#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain (Release) build, then the whole
# suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrency tests under
# ThreadSanitizer. Any failure or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# The tests talk to loopback servers only; a proxy from the environment must not take them.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() {  # dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_WERROR=ON "$@" >/dev/null
}

echo "== includes follow the floors"
scripts/check_includes.sh

echo "== build and test: a Release build, as a packager makes it"
# The plain run is the Release build: one build both checks that a packager's build passes
# with warnings as errors and runs every test, where two builds took a quarter of CI's time.
configure build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$jobs"
ctest --test-dir build-release -j "$jobs" --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DQP_SANITIZE=address,undefined -DQP_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# The dist files hold no code of ours to sanitize; the plain run checks them.
ctest --test-dir build-asan -j "$jobs" -LE dist --output-on-failure

echo "== ThreadSanitizer (concurrency tests)"
configure build-tsan -DQP_SANITIZE=thread -DQP_BUILD_BENCH=OFF -DQP_BUILD_UI=OFF
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" -L concurrency --output-on-failure
