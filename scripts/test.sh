#!/usr/bin/env bash
# Set-up, build and every test: the debug build runs the whole suite, a ThreadSanitizer
# build runs the tests labelled "tsan" (the ones where two threads meet).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset tsan -DBROKERLINK_BENCHMARKS=OFF
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -L tsan
