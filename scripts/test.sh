#!/usr/bin/env bash
# Set-up, build and every test: the whole suite with GCC (debug), with Clang 14 and under
# AddressSanitizer + UBSan; the tests labelled "tsan" (where two threads meet) also under
# ThreadSanitizer. Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

suite() { # preset [ctest arguments...]
  local preset=$1; shift
  echo "== $preset"
  cmake --preset "$preset" -DBROKERLINK_BENCHMARKS="${benchmarks:-ON}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

suite debug
benchmarks=OFF suite clang
benchmarks=OFF suite asan
benchmarks=OFF suite tsan -L tsan
