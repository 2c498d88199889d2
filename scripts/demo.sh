#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs (release), starts the TWS
# simulator on a free loopback port with a replay clock 60 times faster than the wall clock,
# and runs a trading session through the gateway as the framework's host runs it:
# velkor-run loads brokerlink, which connects to the simulator for an SEHK stock, an IDEALPRO
# pair and a PAXOS crypto pair. Then onmarket charts the sample live day against its backtest.
# Everything it writes goes to out/demo/ (the contract-details cache there is kept, so a
# second run shows the cache at work). Exit 0 only when every step worked.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
out=out/demo
bin=build/release
mkdir -p "$out"

# shellcheck source=scripts/twssim_helpers.sh
source scripts/twssim_helpers.sh

step() { printf '\n== %s\n' "$*"; }
fail() {
  printf '\ndemo FAILED: %s\n' "$*"
  exit 1
}

# Debian packages the build needs. Only the tests use the rest: node and npm for the
# conformance checks, Clang for the second compiler and the formatting check.
step "packages"
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' scripts/packages.txt |
  grep -v -x -E 'nodejs|npm|clang|libclang-rt-14-dev|clang-format')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; fail "could not install ${missing[*]}"; }
else
  echo "all ${#wanted[@]} packages present"
fi

step "build (release, into $bin)"
build_started=$SECONDS
targets=(twssim velkor-run brokerlink onmarket)
# The Python module too, where its packages are there (see the README's Python section).
python_module=0
if [ "$(dpkg-query -W -f='${Status}\n' pybind11-dev python3-dev 2>/dev/null |
  grep -c 'install ok installed')" = 2 ]; then
  targets+=(velkor_trader_python)
  python_module=1
fi
if ! { cmake --preset release && cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target "${targets[@]}"; } >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log"
  fail "the build failed (the end of its log above, all of it in $out/build.log)"
fi
echo "built twssim, velkor-run, libbrokerlink.so and onmarket in $((SECONDS - build_started))s"
if ((python_module)); then
  echo "built the Python module: PYTHONPATH=$bin/python /usr/bin/python3 -c 'import velkor_trader'"
fi

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$out/port"
}
trap cleanup EXIT

step "twssim"
rm -f "$out/port"
"$bin/sim/twssim" --port 0 --port-file "$out/port" --scenario sim/scenarios/demo.json \
  >"$out/twssim.log" 2>&1 &
sim_pid=$!
port=$(wait_for_port "$out/port" "$sim_pid") || case $? in
  1) cat "$out/twssim.log"; fail "twssim did not start" ;;
  *) fail "twssim did not report its port" ;;
esac
echo "twssim listening on 127.0.0.1:$port, replay clock at 60x (a minute bar closes every second)"
# Two clocks appear below: the replay's and the wall clock. Said once, at the top.
replay_day=$(date -u -d "@$(sed -n 's/.*"start": *\([0-9]*\).*/\1/p' sim/scenarios/demo.json)" +%F)
echo "twssim replays $replay_day at 60× the wall clock: bars and deals carry the replay's time," \
  "quotes the time they arrived"
echo "EUR.USD is forex: IB reports no last price and no traded volume for it, so its quote" \
  "shows last=0 and its bars volume=0"
echo "sizes (book volumes, bar volumes, quantities) are in units of each instrument: shares of" \
  "HK.01157, euros of EUR.USD, bitcoins of CC.BTCUSD"

# The demo's own configuration; the user's velkor_trader_config.toml is not touched.
config="$out/velkor_trader_config.toml"
{
  echo "# Written by scripts/demo.sh for its simulator run."
  IB_EXTRA="reconnect = true" ib_config 60000 "$port" 1 Stock:HK.01157:SEHK \
    Currency:EUR.USD:IDEALPRO Currency:CC.BTCUSD:PAXOS
} >"$config"
echo "configuration: $config"
cache="$out/.velkor_trader_cache/ib/contractdetails"
if compgen -G "$cache/*" >/dev/null; then
  echo "contract details: cached in $cache from an earlier run (delete it to fetch them again)"
else
  echo "contract details: none cached yet, the gateway fetches them from TWS"
fi

step "trading session: velkor-run --session through brokerlink"
# The session trades the stock in board lots, then a quarter of a coin (--order): the crypto
# pair quotes, fills and holds fractions.
# Run from out/demo: the gateway keeps its contract-details cache below the working directory.
set +e
(cd "$out" && "../../$bin/velkor_trader/velkor-run" --gateway Ib \
  --config velkor_trader_config.toml --session --bars 2 --bar-wait-ms 20000 \
  --quantity 200 --order BUY:0.25:CC.BTCUSD:MKT --order-wait-ms 10000) 2>&1 |
  tee "$out/session.log"
session_rc=${PIPESTATUS[0]}
set -e
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
echo "twssim stopped"

step "charts: onmarket --save on the sample results"
rm -rf "$out/charts"
charts_ok=1
"$bin/plugins/analysis/onmarket/onmarket" --save "$out/charts" || charts_ok=0
mapfile -t pngs < <(find "$out/charts" -name '*.png' 2>/dev/null | sort)
for png in "${pngs[@]}"; do echo "chart: $png"; done
((${#pngs[@]} == 5)) || charts_ok=0

step "summary"
count() { grep -c -- "$1" "$out/session.log" || true; }
echo "contract details obtained from TWS: $(count 'Obtained contract for')" \
  "(none means they came from the cache)"
orders_line=$(grep -o 'orders=[0-9]* filled=[0-9]* cancelled=[0-9]* deals=[0-9]*' \
  "$out/session.log" | tail -n 1 || true)
echo "session: ${orders_line:-no order summary}; $(grep -o '[0-9]* of [0-9]* steps worked' \
  "$out/session.log" | tail -n 1 || echo 'no step summary')"
echo "charts written: ${#pngs[@]} in $out/charts"
echo "transcript: $out/session.log; simulator log: $out/twssim.log"
echo "took $((SECONDS - started))s"
((session_rc == 0)) || fail "the trading session did not complete every step (exit $session_rc)"
((charts_ok)) || fail "onmarket did not write the five charts"
echo "demo OK"
