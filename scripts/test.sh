#!/usr/bin/env bash
# Set-up, build and every test: the whole suite with GCC (debug), with Clang 14 and under
# AddressSanitizer + UBSan; the tests labelled "tsan" (where two threads meet) also under
# ThreadSanitizer; then every fuzzer for a fixed number of inputs (scripts/fuzz.sh). Every
# build treats warnings as errors; the sources must be clang-formatted.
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

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "== format"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
fi

suite debug
benchmarks=OFF suite clang
benchmarks=OFF suite asan
benchmarks=OFF suite tsan -L tsan
echo "== fuzz"
scripts/fuzz.sh
