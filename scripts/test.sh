#!/usr/bin/env bash
# Set-up, build and every test: the whole suite with GCC (debug), with Clang 14 and under
# AddressSanitizer + UBSan; the tests labelled "tsan" (where two threads meet) also under
# ThreadSanitizer; then every fuzzer for a fixed number of inputs (scripts/fuzz.sh). Every
# build treats warnings as errors; the sources must be clang-formatted.
# CI holds it to two cores, so each stage builds only what it runs: the benchmarks only in
# the debug tree (they must compile; no test runs them), the headers-alone check only in the
# GCC and Clang trees, the ThreadSanitizer tree only the programs of the "tsan" tests. The slowest tests start first (ctest orders by the cost file
# of the build tree; a fresh tree takes the stage before's, the first one
# scripts/test_costs.txt), so a stage does not end waiting on one long test. Each stage
# prints its time at its end ("== asan done in 412 s").
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Most tests wait on sockets and timers, not on a core: two at a time per core.
test_jobs=$((2 * jobs))
began=$SECONDS
costs=scripts/test_costs.txt

stage() { # name: starts a stage
  stage_name=$1
  stage_began=$SECONDS
  echo "== $stage_name"
}
stage_done() {
  echo "== $stage_name done in $((SECONDS - stage_began)) s"
}

# The slowest tests first: a tree without timings of its own takes those of the last stage.
seed_costs() { # build directory
  local file=$1/Testing/Temporary/CTestCostData.txt
  if [ ! -s "$file" ]; then
    mkdir -p "$(dirname "$file")"
    cp "$costs" "$file"
  fi
}

suite() { # preset "cache settings" [build targets...] -- [ctest arguments...]
  local preset=$1 settings targets=()
  read -r -a settings <<<"$2"
  shift 2
  while (($#)) && [ "$1" != -- ]; do targets+=("$1"); shift; done
  (($#)) && shift
  stage "$preset"
  cmake --preset "$preset" "${settings[@]}" >/dev/null
  if ((${#targets[@]})); then
    cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
  seed_costs "build/$preset"
  ctest --preset "$preset" -j "$test_jobs" "$@"
  costs=build/$preset/Testing/Temporary/CTestCostData.txt
  stage_done
}

stage setup
scripts/setup.sh
stage_done

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  stage format
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
  stage_done
fi

# Benchmarks compile in the debug tree; each layer's headers compile on their own in the
# GCC and Clang trees (a check of the sources: the sanitizer trees skip it).
suite debug "-DBROKERLINK_BENCHMARKS=ON -DBROKERLINK_HEADER_CHECKS=ON"
suite clang "-DBROKERLINK_BENCHMARKS=OFF -DBROKERLINK_HEADER_CHECKS=ON"
suite asan "-DBROKERLINK_BENCHMARKS=OFF -DBROKERLINK_HEADER_CHECKS=OFF"
# The programs the "tsan" tests run, as the debug tree lists them.
mapfile -t tsan_targets < <(ctest --test-dir build/debug -N -V -L tsan |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | xargs -n1 basename | sort -u)
suite tsan "-DBROKERLINK_BENCHMARKS=OFF -DBROKERLINK_HEADER_CHECKS=OFF" "${tsan_targets[@]}" -- -L tsan

stage fuzz
scripts/fuzz.sh
stage_done
echo "== all done in $((SECONDS - began)) s"
