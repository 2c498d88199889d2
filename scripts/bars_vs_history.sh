#!/usr/bin/env bash
# Live minute bars through the gateway against twssim (replay clock 60x), then twssim's own
# history of the same windows from a second client; prints both side by side. Environment:
# REPO (a tree with a debug build; default this one), SIM_ARGS (more twssim flags), BARS (how many finished
# bars), HIST (history duration), TIME_STEP and BAR_SIZE (e.g. 120000 and "2 mins"), TZ.
set -euo pipefail
repo=${REPO:-$(cd "$(dirname "$0")/.." && pwd)}
bin=$repo/build/debug
dir=$(mktemp -d)
# shellcheck source=scripts/twssim_helpers.sh
source "$repo/scripts/twssim_helpers.sh"
cd "$dir"
"$bin/sim/twssim" --port 0 --port-file port --scenario "$repo/sim/scenarios/demo.json" ${SIM_ARGS:-} >twssim.log 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
port=$(wait_for_port port "$sim")
ib_config "${TIME_STEP:-60000}" "$port" 1 Stock:HK.01157:SEHK >velkor_trader_config.toml
"$bin/velkor_trader/velkor-run" --gateway Ib --config velkor_trader_config.toml --session \
  --bars ${BARS:-6} --bar-wait-ms 60000 >session.log 2>&1 || true
grep "finished bar" session.log | sed 's/.*finished bar [0-9]*\/[0-9]* //'
echo '{"req":"reqHistoricalData","reqId":7,"contract":{"symbol":"1157","secType":"STK","exchange":"SEHK","currency":"HKD"},"endDateTime":"","durationStr":"'"${HIST:-900 S}"'","barSizeSetting":"'"${BAR_SIZE:-1 min}"'","whatToShow":"TRADES","useRTH":0,"formatDate":1,"keepUpToDate":false}' |
  "$bin/tws/tools/twscli" --port "$port" --client-id 9 --linger 1500 >hist.log
python3 - session.log hist.log <<'PY'
import json, os, re, sys, datetime as d
from zoneinfo import ZoneInfo
hk = ZoneInfo("Asia/Hong_Kong")
host = ZoneInfo(os.environ.get("TZ", "UTC") or "UTC")
minutes = int(os.environ.get("TIME_STEP", "60000")) // 60000
hist = {}
for line in open(sys.argv[2]):
    m = json.loads(line)
    if m.get("cb") != "historicalData": continue
    b = m["bar"]
    start = d.datetime.strptime(b["date"][:17], "%Y%m%d %H:%M:%S").replace(tzinfo=hk)
    end = (start + d.timedelta(minutes=minutes)).astimezone(host).strftime("%Y-%m-%d %H:%M:%S")
    hist[end] = (b["open"], b["high"], b["low"], b["close"], float(b["volume"]))
seen = []
for line in open(sys.argv[1]):
    m = re.search(r"finished bar \d+/\d+ (\S+ \S+) open=(\S+) high=(\S+) low=(\S+) close=(\S+) volume=(\S+)", line)
    if not m: continue
    live = tuple(float(x) for x in m.groups()[1:])
    h = hist.get(m.group(1))
    verdict = "same window" if h and all(abs(a - b) < 1e-9 for a, b in zip(live, h)) else "DIFFERS"
    print(f"{m.group(1)} live o/h/l/c/v={live}  history={h}  {verdict}")
    seen.append(m.group(1))
print("stamps:", len(seen), "distinct:", len(set(seen)))
PY
