// Realtime aggregation: TWS streams 5-second bars only, so each security's bars wait in a
// buffer (under "5Sec") until one starts exactly on a boundary of the minute label, on the
// host's local clock; that one closes the bar and is its newest member. The whole handler
// runs under bars_mutex, the request-id lookup included, so a bar of a stream that is being
// replaced can never land after the replacement.
#include <chrono>
#include <mutex>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// Minutes per bar of a stream label. A label without "Min" cannot be aggregated, and neither
// can 0Min (a time step up to 30 s): its boundary test would divide by zero.
std::int64_t stream_minutes(const std::string& bar_interval) {
  const auto minutes = bar_interval_count(bar_interval, "Min");
  if (!minutes)
    throw velkor_trader::ValueError(fmt("bar_interval=", bar_interval, " is NOT valid!"));
  if (*minutes < 1) {
    throw velkor_trader::ValueError(fmt("bar_interval=", bar_interval,
                                        " cannot be aggregated: a minute label needs a count of "
                                        "at least 1 (the time step is under 30 seconds)"));
  }
  return *minutes;
}

}  // namespace

long BrokerLink::req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                                   const std::string& bar_interval) {
  // Both checks come before the draw, so a refused request costs no id and sends nothing.
  stream_minutes(bar_interval);
  ib_bars_reqid.at(bar_interval, security);
  const long id = gen_valid_id();
  {
    std::lock_guard lock(bars_mutex);
    auto& stored = ib_bars_reqid.at(bar_interval, security);
    bars_requests.assign(stored, id, {bar_interval, security});
    stored = id;
  }
  api->reqRealTimeBars(id, ib_contract, 5, get_what_to_show(security), false, {});
  return id;
}

void BrokerLink::on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                                 double close, tws::Decimal volume, tws::Decimal /*wap*/,
                                 int /*count*/) {
  // Epoch seconds up to the year 9999: further out the microsecond clock would overflow
  // and the bar would join the buffer with a wrapped time.
  constexpr long kLastSecond = 253'402'300'799;
  if (ib_time < 0 || ib_time > kLastSecond) {
    throw velkor_trader::ValueError(
        fmt("realtimeBar: reqId=", reqId, " time ", ib_time, " is outside any date"));
  }
  const DateTime bar_time =
      velkor_trader::local_from_utc(std::chrono::sys_seconds(std::chrono::seconds(ib_time)));
  const double bar_volume = whole_volume(volume);

  std::lock_guard lock(bars_mutex);
  const auto entry = bars_requests.find(reqId);
  if (!entry) {
    throw velkor_trader::KeyError(fmt("realtimeBar: reqId=", reqId, " is no realtime-bar request"));
  }
  const std::string& label = entry->label;
  const Security& security = entry->security;
  const std::int64_t minutes = stream_minutes(label);
  // Every entry is found before anything changes: a missing one leaves the tables as they were.
  Event& req_done = ib_bars_req_done.at(label, security);
  auto& buffer = ib_bars.at("5Sec", security);
  auto& buffered = ib_bars_num.at("5Sec", security);
  auto& finished = ib_bars.at(label, security);
  Event& done = ib_bars_done.at(label, security);

  req_done.set();
  buffer.push_back(Bar{.datetime = bar_time,
                       .security = security,
                       .open = open_,
                       .high = high,
                       .low = low,
                       .close = close,
                       .volume = bar_volume});
  ++buffered;

  const auto since_midnight = std::chrono::duration_cast<std::chrono::seconds>(
      bar_time - std::chrono::floor<std::chrono::days>(bar_time));
  const std::int64_t second = since_midnight.count() % 60;
  const std::int64_t minute = since_midnight.count() / 60 % 60;
  if (second != 0 || minute % minutes != 0) return;

  // Only the newest 12 per minute belong to the bar; older ones (a missed boundary) are dropped.
  std::span<const Bar> bars(buffer);
  const auto wanted = static_cast<std::size_t>(minutes * 12);
  if (bars.size() > wanted) bars = bars.last(wanted);
  finished.push_back(Bar{.datetime = get_time_key(bars),
                         .security = security,
                         .open = get_open(bars),
                         .high = get_high(bars),
                         .low = get_low(bars),
                         .close = get_close(bars),
                         .volume = get_volume(bars)});
  buffer.clear();  // keeps its capacity: the next run reuses it
  buffered = 0;
  done.set();
}

std::optional<Security> BrokerLink::get_security_from_ib_bars_reqid(long reqId) const {
  return bars_requests.find_security(reqId);
}

std::optional<std::string> BrokerLink::get_bar_interval_from_ib_bars_reqid(long reqId) const {
  const auto entry = bars_requests.find(reqId);
  if (!entry) return std::nullopt;
  return entry->label;
}

}  // namespace brokerlink
