#!/usr/bin/env bash
# Sets the machine up, builds Zavo and runs every test: the native suites
# (plain and under AddressSanitizer + UndefinedBehaviorSanitizer), the
# interface in headless Chromium, and end-to-end runs of the real program
# under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")

scripts/build.sh build-asan -DZAVO_SANITIZE=ON -DZAVO_PROGRAM=OFF -DZAVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j "$(nproc)")

# libFuzzer targets, a short run each (scripts/fuzz.sh SECONDS runs them longer).
scripts/fuzz.sh 20

shopt -s nullglob
ui_tests=(tests/ui/*.test.mjs)
if ((${#ui_tests[@]})); then node --test --test-concurrency=4 "${ui_tests[@]}"; fi
e2e_tests=(tests/e2e/*.test.mjs)
if ((${#e2e_tests[@]})); then
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- node --experimental-websocket --test --test-concurrency=1 "${e2e_tests[@]}"
fi
