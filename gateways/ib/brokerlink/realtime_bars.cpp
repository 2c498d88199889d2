// Realtime aggregation: TWS streams 5-second bars only, so each security's bars wait in a
// buffer (under "5Sec") until one starts exactly on a boundary of the minute label, on the
// host's local clock; that one closes the bar and is its newest member. The whole handler
// runs under bars.mutex, the request-id lookup included, so a bar of a stream that is being
// replaced can never land after the replacement.
//
// A minute-label sequence is one series: a bar stamped T is the interval ending at T, for
// history as for live bars. TWS stamps history by the start of each bar, so seeding moves
// every history bar to the end of its interval; the newest one may still be forming, and
// the live bar of the same stamp then takes its place instead of following it.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/supervisor.h"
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

// The first boundary of an N-minute label at or after `t` on the local clock: second 0 and
// a minute of the hour divisible by N.
DateTime boundary_at_or_after(DateTime t, std::int64_t minutes) {
  const auto minute = std::chrono::ceil<std::chrono::minutes>(t);
  const auto of_hour = static_cast<std::int64_t>(
      (minute - std::chrono::floor<std::chrono::hours>(minute)) / std::chrono::minutes(1));
  const std::int64_t next = (of_hour + minutes - 1) / minutes * minutes;
  return minute + std::chrono::minutes(std::min<std::int64_t>(next, 60) - of_hour);
}

Bar reduce(std::span<const Bar> bars, DateTime stamp, const Security& security) {
  return Bar{.datetime = stamp,
             .security = security,
             .open = get_open(bars),
             .high = get_high(bars),
             .low = get_low(bars),
             .close = get_close(bars),
             .volume = get_volume(bars)};
}

// Extends `bar` by a later 5-second bar.
void absorb(Bar& bar, const Bar& later) {
  if (later.high > bar.high) bar.high = later.high;
  if (later.low < bar.low) bar.low = later.low;
  bar.close = later.close;
  bar.volume += later.volume;
}

}  // namespace

void BarsState::seed_live_bars(const std::string& label, const Security& security) {
  const auto& history = ib_hist_bars.at(label, security);
  auto& series = ib_bars.at(label, security);
  const auto minutes = bar_interval_count(label, "Min");
  if (!minutes) {
    series = history;  // daily bars keep TWS's dates
    return;
  }
  std::vector<Bar> seeded = history;
  for (Bar& b : seeded) b.datetime += std::chrono::minutes(*minutes);
  std::optional<BarSeam> seam;
  if (!seeded.empty()) {
    const DateTime stamp = seeded.back().datetime;
    // Without a known end the newest bar may hold data up to its stamp.
    DateTime covered = stamp;
    if (const auto id = ib_hist_bars_reqid.at(label, security)) {
      if (const auto end = hist_bars_end.find(*id); end != hist_bars_end.end()) {
        covered = std::min(end->second, stamp);
      }
    }
    seam = BarSeam{stamp, covered};
    // Live bars closed since the history ended (a stream already running) are newer than
    // its still-forming bar: they stay, in its place.
    const auto through = live_bars_through.find(security);
    if (through != live_bars_through.end() && through->second >= stamp) {
      const auto later = std::find_if(series.begin(), series.end(),
                                      [&](const Bar& b) { return b.datetime >= stamp; });
      if (later != series.end()) {
        if (later->datetime == stamp) seeded.pop_back();
        seeded.insert(seeded.end(), later, series.end());
        seam.reset();
      }
    }
  }
  series = std::move(seeded);
  if (seam && label == bar_interval) {
    bar_seams.insert_or_assign(security, *seam);
  } else {
    bar_seams.erase(security);
  }
}

void BarsState::place_live_bar(const Security& security, std::vector<Bar>& finished, const Bar& bar,
                               std::span<const Bar> run, std::int64_t minutes) {
  if (const auto it = bar_seams.find(security); it != bar_seams.end()) {
    const BarSeam seam = it->second;
    if (bar.datetime <= seam.stamp && !finished.empty() && finished.back().datetime == seam.stamp) {
      // The live bar of the seam's stamp replaces the history bar when it covers the whole
      // interval; else the history bar is extended by the 5-second bars past its data,
      // never by one it already counts.
      Bar& last = finished.back();
      const bool whole = bar.datetime == seam.stamp &&
                         run.front().datetime <=
                             seam.stamp - std::chrono::minutes(minutes) + std::chrono::seconds(5);
      if (whole) {
        last = bar;
      } else {
        for (const Bar& b : run) {
          if (b.datetime >= seam.covered_to) absorb(last, b);
        }
      }
      if (bar.datetime == seam.stamp) {
        bar_seams.erase(it);
        live_bars_through.insert_or_assign(security, bar.datetime);
      }
      return;
    }
    bar_seams.erase(it);  // the stream has passed the seam
  }
  finished.push_back(bar);
  live_bars_through.insert_or_assign(security, bar.datetime);
  // Kept to max_bars, trimmed in steps so that a bar costs no shift of the whole series.
  const auto bound = static_cast<std::size_t>(std::max<std::int64_t>(max_bars, 1));
  if (max_bars > 0 && finished.size() >= bound + bound / 4 + 1) {
    finished.erase(finished.begin(),
                   finished.begin() + static_cast<std::ptrdiff_t>(finished.size() - bound));
  }
}

std::optional<long> BarsState::drop_stream(const std::string& label, const Security& security) {
  const auto id = ib_bars_reqid.reset(label, security);
  if (!id) return id;
  cancelled_bar_streams.insert(*id);
  // The interval forming at the drop is incomplete here; history brings it whole.
  ib_bars.at("5Sec", security).clear();
  ib_bars_num.at("5Sec", security) = 0;
  bar_seams.erase(security);
  return id;
}

void BarsState::refill(const std::string& label, const Security& security) {
  const auto minutes = bar_interval_count(label, "Min").value_or(1);
  auto& series = ib_bars.at(label, security);
  const auto& history = ib_hist_bars.at(label, security);
  std::vector<Bar> older;
  if (!history.empty()) {
    const auto first = history.front().datetime + std::chrono::minutes(minutes);
    for (const Bar& b : series)
      if (b.datetime < first) older.push_back(b);
  } else {
    older = series;
  }
  live_bars_through.erase(security);
  seed_live_bars(label, security);
  series.insert(series.begin(), older.begin(), older.end());
}

long BrokerLink::req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                                   const std::string& bar_interval) {
  // Both checks come before the draw, so a refused request costs no id and sends nothing.
  stream_minutes(bar_interval);
  bars.ib_bars_reqid.at(bar_interval, security);
  const long id = gen_valid_id();
  std::optional<long> replaced;
  {
    std::lock_guard lock(bars.mutex);
    replaced = bars.ib_bars_reqid.assign(id, bar_interval, security);
    if (replaced) bars.cancelled_bar_streams.insert(*replaced);
  }
  // One stream per label and security: an earlier one would stream on under an id that
  // nothing keeps. Its bars still on the way are dropped.
  if (replaced) api->cancelRealTimeBars(*replaced);
  api->reqRealTimeBars(id, ib_contract, 5, get_what_to_show(security), false, {});
  return id;
}

void BrokerLink::on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                                 double close, tws::Decimal volume, tws::Decimal /*wap*/,
                                 int /*count*/) {
  if (supervisor_) supervisor_->on_realtime_bar(reqId);
  // Epoch seconds up to the year 9999: further out the microsecond clock would overflow
  // and the bar would join the buffer with a wrapped time.
  constexpr long kLastSecond = 253'402'300'799;
  if (ib_time < 0 || ib_time > kLastSecond) {
    throw velkor_trader::ValueError(
        fmt("realtimeBar: reqId=", reqId, " time ", ib_time, " is outside any date"));
  }
  const DateTime bar_time =
      velkor_trader::local_from_utc(std::chrono::sys_seconds(std::chrono::seconds(ib_time)));

  std::lock_guard lock(bars.mutex);
  const auto entry = bars.ib_bars_reqid.find(reqId);
  if (!entry) {
    if (bars.cancelled_bar_streams.count(reqId) != 0) return;
    return report_unmatched_request("realtimeBar", reqId);
  }
  const std::string& label = entry->label;
  const Security& security = entry->security;
  const double bar_volume = as_bar_volume(kept_size(security, volume));
  const std::int64_t minutes = stream_minutes(label);
  // Every entry is found before anything changes: a missing one leaves the tables as they were.
  Event& req_done = bars.ib_bars_req_done.at(label, security);
  auto& buffer = bars.ib_bars.at("5Sec", security);
  auto& buffered = bars.ib_bars_num.at("5Sec", security);
  auto& finished = bars.ib_bars.at(label, security);
  Event& done = bars.ib_bars_done.at(label, security);

  req_done.set();
  // A boundary whose own bar never came (a break, the close): the bars buffered before it
  // close as that boundary's bar, stamped at it, before this later bar is buffered.
  bool closed = false;
  if (!buffer.empty()) {
    const DateTime missed = boundary_at_or_after(buffer.front().datetime, minutes);
    if (bar_time > missed) {
      bars.place_live_bar(security, finished, reduce(buffer, missed, security), buffer, minutes);
      buffer.clear();
      buffered = 0;
      closed = true;
    }
  }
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
  if (second == 0 && minute % minutes == 0) {
    // Missed boundaries close on their own, so the buffer holds this interval's bars only:
    // every one of them belongs to the bar.
    bars.place_live_bar(security, finished, reduce(buffer, get_time_key(buffer), security), buffer,
                        minutes);
    buffer.clear();  // keeps its capacity: the next run reuses it
    buffered = 0;
    closed = true;
  }
  if (closed) done.set();
}

std::optional<Security> BrokerLink::get_security_from_ib_bars_reqid(long reqId) const {
  return bars.ib_bars_reqid.find_security(reqId);
}

std::optional<std::string> BrokerLink::get_bar_interval_from_ib_bars_reqid(long reqId) const {
  const auto entry = bars.ib_bars_reqid.find(reqId);
  if (!entry) return std::nullopt;
  return entry->label;
}

}  // namespace brokerlink
