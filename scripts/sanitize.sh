#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite on that build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DVELMOR_WERROR=ON -DVELMOR_SANITIZE=ON -DVELMOR_WEB=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
