#!/usr/bin/env bash
# The main job: builds everything (release), starts the TWS simulator on a free loopback port
# with a replay clock 60 times faster than the wall clock, and drives it with twscli through a
# short trading session: contract details, quotes, 5-second bars, minute history, a market order
# and its fill, a resting limit order and its cancellation, the account. Every callback prints as one JSON line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release
work=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/sim/twssim" --port 0 --port-file "$work/port" --speed 60 --tick-interval-ms 200 &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
echo "twssim listening on 127.0.0.1:$port"

hk='{"symbol":"1157","secType":"STK","exchange":"SEHK","currency":"HKD"}'
eur='{"symbol":"EUR","secType":"CASH","exchange":"IDEALPRO","currency":"USD"}'
session() {
  cat <<JSON
{"req":"reqMarketDataType","marketDataType":1}
{"req":"reqContractDetails","reqId":1,"contract":$hk}
{"req":"reqContractDetails","reqId":2,"contract":$eur}
{"req":"reqMktData","reqId":3,"contract":$hk,"genericTickList":"","snapshot":false}
{"req":"reqHistoricalData","reqId":4,"contract":$hk,"endDateTime":"","durationStr":"1800 S","barSizeSetting":"1 min","whatToShow":"TRADES","useRTH":0,"formatDate":1,"keepUpToDate":false}
{"req":"reqRealTimeBars","reqId":5,"contract":$eur,"barSize":5,"whatToShow":"MIDPOINT","useRTH":false}
{"req":"reqAccountUpdates","subscribe":true,"acctCode":""}
{"req":"placeOrder","orderId":10,"contract":$hk,"order":{"action":"BUY","orderType":"MKT","totalQuantity":"2000"}}
{"req":"placeOrder","orderId":11,"contract":$eur,"order":{"action":"SELL","orderType":"LMT","totalQuantity":"20000","lmtPrice":1.5}}
JSON
  sleep 1 # a minute of replayed market: quotes and 5-second bars stream meanwhile
  cat <<JSON
{"req":"cancelOrder","orderId":11}
{"req":"cancelMktData","reqId":3}
{"req":"cancelRealTimeBars","reqId":5}
{"req":"reqAccountUpdates","subscribe":false,"acctCode":""}
JSON
}
session | "$bin/tws/tools/twscli" --host 127.0.0.1 --port "$port" --client-id 1 --linger 1000

echo "onmarket: charts of the sample live day against its backtest"
"$bin/plugins/analysis/onmarket/onmarket" --save out/demo-charts
echo "the gateway module (gateways/ib/brokerlink) is not built yet: the demo drives the simulator with twscli"
