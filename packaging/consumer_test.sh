#!/usr/bin/env bash
# The package as another project uses it: installs the build tree BUILD_DIR into a temporary
# prefix, builds packaging/consumer against it with the same compiler and flags, starts the
# installed simulator and runs the consumer, then the installed velkor-run --check, which
# finds the installed gateway by its key, with its own and with the example configuration,
# and the installed onmarket on its sample results; with a Python interpreter, the installed
# Python module runs the example session against the installed gateway and simulator.
# Leaves nothing behind.
#   consumer_test.sh BUILD_DIR [COMPILER [FLAGS [PYTHON PYTHON_DIR [PRELOAD]]]]
# PYTHON_DIR: the package folder below the prefix; PRELOAD: a sanitizer run-time for PYTHON.
set -euo pipefail
build_dir=$1
compiler=${2:-c++}
flags=${3:-}
python=${4:-}
python_dir=${5:-}
preload=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/twssim_helpers.sh
source "$here/../scripts/twssim_helpers.sh"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

quiet() { # runs a command, shows its output only when it fails
  "$@" >"$work/log" 2>&1 || { cat "$work/log"; echo "failed: $*"; exit 1; }
}
quiet cmake --install "$build_dir" --prefix "$prefix"
for file in bin/velkor-run bin/twssim bin/twscli lib/libvelkor_trader.so lib/libtws.a \
    lib/velkor_trader/gateways/libbrokerlink.so include/velkor_trader/base_gateway.h \
    include/tws/client/eclient.h lib/cmake/brokerlink/brokerlinkConfig.cmake \
    bin/onmarket share/brokerlink/plugins/analysis/onmarket/onmarket \
    "share/brokerlink/results/2022-04-21 Live/result.csv" \
    share/brokerlink/velkor_trader_config.example.toml; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for top in plugins results; do
  [ ! -e "$prefix/$top" ] || { echo "installed at the top of the prefix: $top"; exit 1; }
done
# The installed onmarket, through its link in bin, finds the installed sample results.
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/onmarket" --save charts >"$work/onmarket.log" 2>&1) ||
  { cat "$work/onmarket.log"; echo "the installed onmarket failed"; exit 1; }
[ "$(grep -c '^Saved ' "$work/onmarket.log")" -eq 5 ] || { cat "$work/onmarket.log"; exit 1; }

quiet cmake -S "$here/consumer" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags"
quiet cmake --build "$work/build"

# A Tuesday's replayed morning (2026-12-22 09:30 Hong Kong): history follows the exchanges'
# calendars, so a wall clock on a weekend or holiday would have no recent bars.
"$prefix/bin/twssim" --port 0 --port-file "$work/port" --start 1797903000 --speed 60 >"$work/twssim.log" 2>&1 &
sim_pid=$!
port=$(wait_for_port "$work/port" "$sim_pid") || { cat "$work/twssim.log"; echo "twssim did not start"; exit 1; }

mkdir "$work/run"  # the gateway's contract-details cache lands here
(cd "$work/run" && "$work/build/consumer" "$port")

ib_config 60000 "$port" 13 Stock:HK.01157:SEHK >"$work/run/config.toml"
(cd "$work/run" && env -u VELKOR_TRADER_GATEWAY_PATH "$prefix/bin/velkor-run" --gateway Ib \
  --config config.toml --check)

# The installed example configuration, pointed at the simulator, trades what the simulator has.
sed "s/^port = [0-9]*/port = $port/" "$prefix/share/brokerlink/velkor_trader_config.example.toml" \
  >"$work/run/example.toml"
(cd "$work/run" && env -u VELKOR_TRADER_GATEWAY_PATH "$prefix/bin/velkor-run" --gateway Ib \
  --config example.toml --check)

if [ -n "$python" ]; then
  [ -e "$prefix/$python_dir/velkor_trader/__init__.py" ] || { echo "not installed: $python_dir/velkor_trader"; exit 1; }
  py() { (cd "$work/run" && env -u VELKOR_TRADER_GATEWAY_PATH ${preload:+LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0} \
    PYTHONPATH="$prefix/$python_dir" "$python" "$@"); }
  # The module and the gateway its key finds are the installed ones.
  where=$(py -c "import velkor_trader as vt; print(vt.__file__); print(vt.resolve_gateway('Ib'))")
  while read -r file; do
    case "$file" in "$prefix"/*) ;; *) echo "not from the prefix: $file"; exit 1 ;; esac
  done <<<"$where"
  py "$prefix/share/brokerlink/examples/python/session.py" --config config.toml --bars 1 \
    --bar-wait-ms 20000 --option settle_ms=0 >"$work/session.log" 2>&1 ||
    { cat "$work/session.log"; echo "the installed Python module's session failed"; exit 1; }
  grep -F "[session] summary:" "$work/session.log"
fi
echo "consumer test passed"
