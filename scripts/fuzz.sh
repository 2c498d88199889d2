#!/usr/bin/env bash
# Every fuzzer of the tree (libFuzzer with ASan and UBSan, built by Clang in build/fuzz) run
# from its seeds for a fixed number of inputs under a fixed random seed, so that a run does
# the same each time: a crash, a leak, UB or a broken check fails it. They run side by side,
# one per core. scripts/test.sh runs it with the default count; longer runs by hand:
# scripts/fuzz.sh [inputs per fuzzer]. The corpus each run grows stays in
# build/fuzz/smoke/corpus for the next.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

cd build/fuzz
seeds=smoke/seeds
rm -rf "$seeds" smoke/crashes && mkdir -p "$seeds" smoke/crashes
./tws/fuzz/tws_fuzz_seeds "$seeds" >/dev/null
BROKERLINK_FUZZ_SEEDS="$seeds" ./gateways/ib/brokerlink/fuzz/brokerlink_handlers_fuzz 2>/dev/null
mkdir -p "$seeds/onmarket" "$seeds/broker_dates"
live="../../results/2022-04-21 Live/result.csv"
backtest="../../results/2022-04-21 Backtest/result.csv"
{ cat "$live"; printf '\f'; cat "$backtest"; } >"$seeds/onmarket/both"
printf '%s' '20240315 16:00:00 US/Eastern' >"$seeds/broker_dates/zoned"
printf '%s' '20240315' >"$seeds/broker_dates/day"
printf '%s' '1710532800' >"$seeds/broker_dates/epoch"

# The fuzzers run side by side, as many as there are cores (each one is single-threaded).
failed=0
running=0
reap() {
  wait -n || failed=1
  running=$((running - 1))
}

# fuzzer, seed directory, share of the runs (slow fuzzers take fewer inputs)
fuzz() {
  while ((running >= jobs)); do reap; done
  fuzz_one "$@" &
  running=$((running + 1))
}
fuzz_one() {
  local fuzzer=$1 corpus=$2 n=$(($runs / $3))
  mkdir -p "smoke/corpus/$corpus"
  cp -r "$seeds/$corpus/." "smoke/corpus/$corpus/"
  local started=$SECONDS
  if ! "./$fuzzer" -seed=1 -runs="$n" -artifact_prefix=smoke/crashes/ "smoke/corpus/$corpus" \
      >"smoke/$corpus.log" 2>&1; then
    tail -40 "smoke/$corpus.log"
    echo "fuzz: ${fuzzer##*/} failed (build/fuzz/smoke/$corpus.log, crash files in build/fuzz/smoke/crashes)"
    return 1
  fi
  echo "fuzz: ${fuzzer##*/}: $n inputs, no failure ($((SECONDS - started)) s)"
}

fuzz tws/fuzz/tws_client_stream_fuzz client_stream 1
fuzz tws/fuzz/tws_client_body_fuzz client_body 1
fuzz tws/fuzz/twscli_request_fuzz twscli_requests 1
fuzz sim/fuzz/twssim_session_fuzz sim_requests 20
fuzz gateways/ib/brokerlink/fuzz/brokerlink_broker_dates_fuzz broker_dates 1
fuzz gateways/ib/brokerlink/fuzz/brokerlink_contract_cache_fuzz contract_cache 1
fuzz gateways/ib/brokerlink/fuzz/brokerlink_handlers_fuzz handlers 4
fuzz plugins/analysis/onmarket/fuzz/onmarket_result_table_fuzz onmarket 4
while ((running > 0)); do reap; done
exit $failed
