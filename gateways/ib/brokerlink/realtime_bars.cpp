// Realtime aggregation: TWS streams 5-second bars only, each stamped by its start; a
// security's bars wait in a buffer (under "5Sec") until their window is over. A bar stamped
// T holds exactly the 5-second bars that start in [T - interval, T), the windows laid on
// whole multiples of the interval from the Unix epoch, so boundaries are elapsed time and
// a clock change neither splits nor merges a bar. A bar closes as soon as its last
// 5-second member comes, when a later bar lies past it, or when the closing check finds its
// window over on TWS's clock. The whole handler runs under the bars' lock, the request-id
// lookup included, so a bar of a stream that is being replaced can never land after the
// replacement.
//
// A minute-label sequence is one series: history is restamped to the end of each bar, so a
// history bar and a live bar of the same stamp cover the same window. The newest history
// bar may still be forming: the live bar of its stamp then takes its place when it holds
// every 5-second bar of the window, and else continues it.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/market_hours.h"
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

Bar reduce(std::span<const Bar> bars, DateTime stamp, const Security& security) {
  return Bar{.datetime = stamp,
             .security = security,
             .open = get_open(bars),
             .high = get_high(bars),
             .low = get_low(bars),
             .close = get_close(bars),
             .volume = get_volume(bars)};
}

// Extends `bar` by the 5-second bars of `run` that start at or after `from`; volumes are
// summed as decimals (coin volumes), as get_volume sums them.
void absorb(Bar& bar, std::span<const Bar> run, DateTime from) {
  std::vector<Bar> joined{bar};
  for (const Bar& b : run)
    if (b.datetime >= from) joined.push_back(b);
  if (joined.size() == 1) return;
  bar.high = get_high(joined);
  bar.low = get_low(joined);
  bar.close = get_close(joined);
  bar.volume = get_volume(joined);
}

}  // namespace

void BarSeries::seed_live_bars(const std::string& label, const Security& security) {
  const auto& history = ib_hist_bars.at(label, security);
  auto& series = ib_bars.at(label, security);
  const auto minutes = bar_interval_count(label, "Min");
  if (!minutes) {
    series = history;  // daily bars keep TWS's dates
    return;
  }
  std::vector<Bar> seeded = history;
  for (Bar& b : seeded) b.datetime = end_of_bar(b.datetime, *minutes);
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

void BarSeries::place_live_bar(const Security& security, std::vector<Bar>& finished, const Bar& bar,
                               std::span<const Bar> run, bool complete) {
  if (const auto it = bar_seams.find(security); it != bar_seams.end()) {
    const BarSeam seam = it->second;
    if (bar.datetime <= seam.stamp && !finished.empty() && finished.back().datetime == seam.stamp) {
      // The live bar of the seam's stamp replaces the history bar only when it holds the
      // whole window; else the history bar is extended by the 5-second bars past its data,
      // never by one it already counts. A bar with a hole never replaces a whole one.
      Bar& last = finished.back();
      if (bar.datetime == seam.stamp && complete) {
        last = bar;
      } else {
        absorb(last, run, seam.covered_to);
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

std::optional<long> BarSeries::drop_stream(const std::string& label, const Security& security) {
  const auto id = ib_bars_reqid.reset(label, security);
  if (!id) return id;
  cancelled_bar_streams.insert(*id);
  // The interval forming at the drop is incomplete here; history brings it whole.
  ib_bars.at("5Sec", security).clear();
  ib_bars_num.at("5Sec", security) = 0;
  forming_end.erase(security);
  bar_seams.erase(security);
  return id;
}

void BarSeries::refill(const std::string& label, const Security& security) {
  const auto minutes = bar_interval_count(label, "Min").value_or(1);
  auto& series = ib_bars.at(label, security);
  const auto& history = ib_hist_bars.at(label, security);
  std::vector<Bar> older, newer;
  if (!history.empty()) {
    const auto first = end_of_bar(history.front().datetime, minutes);
    const auto last = end_of_bar(history.back().datetime, minutes);
    for (const Bar& b : series) {
      if (b.datetime < first) older.push_back(b);
      if (b.datetime > last) newer.push_back(b);  // finished while TWS's history lags
    }
  } else {
    older = series;
  }
  live_bars_through.erase(security);
  seed_live_bars(label, security);
  series.insert(series.begin(), older.begin(), older.end());
  if (!newer.empty()) {
    series.insert(series.end(), newer.begin(), newer.end());
    live_bars_through.insert_or_assign(security, newer.back().datetime);
    bar_seams.erase(security);
  }
}

DateTime BarSeries::end_of_bar(DateTime start, std::int64_t minutes) const {
  return local_stamp(window_end(utc_second(start), minutes * 60));
}

bool BarSeries::take_five_second_bar(const std::string& label, const Security& security,
                                     std::int64_t start, const Bar& five) {
  const std::int64_t length = stream_minutes(label) * 60;
  auto& buffer = ib_bars.at("5Sec", security);
  auto& buffered = ib_bars_num.at("5Sec", security);
  ib_bars.at(label, security);  // a missing entry fails before anything changes
  const auto clock = stream_clocks.find(security);
  if (clock != stream_clocks.end() && start <= clock->second.last_start) return false;
  stream_clocks.insert_or_assign(security, StreamClock{start, steady_now()});
  bool closed = false;
  // A window whose last 5-second bar never came (a hole, a break) closes before this
  // later bar is buffered, so no bar spans two windows.
  if (const auto forming = forming_end.find(security);
      forming != forming_end.end() && start >= forming->second.over) {
    close_forming(label, security);
    closed = true;
  }
  const std::int64_t end = window_end(start, length);
  std::int64_t from = end - length, over = end;
  // A session that ends within the window ends the bar there: its last 5-second bar
  // closes it at once.
  if (const auto hours = sessions.find(security); hours != sessions.end()) {
    for (const auto& [open, close] : hours->second) {
      if (open <= start && start < close) {
        from = std::max(from, open);
        over = std::min(over, close);
        break;
      }
    }
  }
  buffer.push_back(five);
  ++buffered;
  forming_end.insert_or_assign(security, Forming{end, from, over});
  if (start + 5 >= over) {
    close_forming(label, security);
    closed = true;
  }
  return closed;
}

void BarSeries::close_forming(const std::string& label, const Security& security) {
  auto& buffer = ib_bars.at("5Sec", security);
  const auto end = forming_end.find(security);
  if (end != forming_end.end() && !buffer.empty()) {
    const Forming& window = end->second;
    const bool complete =
        static_cast<std::int64_t>(buffer.size()) == (window.over - window.from) / 5;
    place_live_bar(security, ib_bars.at(label, security),
                   reduce(buffer, local_stamp(end->second.end), security), buffer, complete);
  }
  buffer.clear();  // keeps its capacity: the next run reuses it
  ib_bars_num.at("5Sec", security) = 0;
  if (end != forming_end.end()) forming_end.erase(end);
}

std::optional<std::int64_t> BarSeries::tws_now(const Security& security) const {
  const auto clock = stream_clocks.find(security);
  if (clock == stream_clocks.end()) return std::nullopt;
  const auto since =
      std::chrono::duration_cast<std::chrono::seconds>(steady_now() - clock->second.arrived);
  return clock->second.last_start + 5 + std::max<std::int64_t>(since.count(), 0);
}

bool BarSeries::close_due(const std::string& label, const Security& security) {
  const auto end = forming_end.find(security);
  if (end == forming_end.end()) return false;
  const auto now = tws_now(security);
  if (!now || *now < end->second.over + 5 + close_grace.count()) return false;
  close_forming(label, security);
  ib_bars_done.at(label, security).set();
  return true;
}

std::int64_t BarSeries::refill_count(const std::string& label, const Security& security,
                                     std::int64_t at_least) const {
  const std::int64_t length = stream_minutes(label) * 60;
  std::int64_t count = 2;
  const auto clock = stream_clocks.find(security);
  if (const auto now = tws_now(security); now && clock != stream_clocks.end())
    count = (*now - clock->second.last_start) / length + 2;
  return std::max(count, at_least);
}

Bars::Bars(BrokerLink& gateway, std::string bar_interval, const std::vector<Security>& securities,
           std::int64_t at_least)
    : gw_(gateway), series_(std::move(bar_interval), securities) {
  // A day of minute bars at least: unbounded, a week-long run would grow without end.
  const auto minutes =
      std::max<std::int64_t>(bar_interval_count(series_.bar_interval, "Min").value_or(1), 1);
  series_.max_bars = std::max(at_least, 24 * 60 / minutes);
}

long Bars::req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                             const std::string& label) {
  // Both checks come before the draw, so a refused request costs no id and sends nothing.
  stream_minutes(label);
  series_.ib_bars_reqid.at(label, security);
  const long id = gw_.gen_valid_id();
  std::vector<std::pair<std::int64_t, std::int64_t>> hours;
  if (const auto details = gw_.contracts().stored(security)) {
    hours = trading_sessions(details->tradingHours, details->timeZoneId);
  }
  std::optional<long> replaced;
  {
    std::lock_guard lock(mutex_);
    series_.sessions.insert_or_assign(security, std::move(hours));
    replaced = series_.ib_bars_reqid.assign(id, label, security);
    if (replaced) series_.cancelled_bar_streams.insert(*replaced);
    series_.stream_clocks.erase(security);  // a new stream orders its own bars
  }
  // One stream per label and security: an earlier one would stream on under an id that
  // nothing keeps. Its bars still on the way are dropped.
  if (replaced) gw_.api->cancelRealTimeBars(*replaced);
  gw_.api->reqRealTimeBars(id, ib_contract, 5, get_what_to_show(security), false, {});
  return id;
}

void Bars::on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                           double close, const tws::Decimal& volume) {
  // Epoch seconds up to the year 9999: further out the microsecond clock would overflow
  // and the bar would join the buffer with a wrapped time.
  constexpr long kLastSecond = 253'402'300'799;
  if (ib_time < 0 || ib_time > kLastSecond) {
    throw velkor_trader::ValueError(
        fmt("realtimeBar: reqId=", reqId, " time ", ib_time, " is outside any date"));
  }
  const DateTime bar_time =
      velkor_trader::local_from_utc(std::chrono::sys_seconds(std::chrono::seconds(ib_time)));

  std::lock_guard lock(mutex_);
  const auto entry = series_.ib_bars_reqid.find(reqId);
  if (!entry) {
    if (series_.cancelled_bar_streams.count(reqId) != 0) return;
    return gw_.report_unmatched_request("realtimeBar", reqId);
  }
  const std::string& label = entry->label;
  const Security& security = entry->security;
  const double bar_volume = as_bar_volume(gw_.contracts().kept_size(security, volume));
  Event& req_done = series_.ib_bars_req_done.at(label, security);
  Event& done = series_.ib_bars_done.at(label, security);
  stream_minutes(label);
  req_done.set();
  const bool closed = series_.take_five_second_bar(label, security, ib_time,
                                                   Bar{.datetime = bar_time,
                                                       .security = security,
                                                       .open = open_,
                                                       .high = high,
                                                       .low = low,
                                                       .close = close,
                                                       .volume = bar_volume});
  if (closed) done.set();
}

std::optional<long> Bars::stream_id(const std::string& label, const Security& security) const {
  return series_.ib_bars_reqid.at(label, security);
}

std::optional<RequestEntry> Bars::stream_of(long reqId) const {
  return series_.ib_bars_reqid.find(reqId);
}

Event& Bars::stream_answered(const std::string& label, const Security& security) {
  return series_.ib_bars_req_done.at(label, security);
}

Event& Bars::bar_closed(const std::string& label, const Security& security) {
  return series_.ib_bars_done.at(label, security);
}

std::optional<long> Bars::drop_stream(const Security& security) {
  std::lock_guard lock(mutex_);
  return series_.drop_stream(series_.bar_interval, security);
}

std::int64_t Bars::refill_count(const Security& security, std::int64_t at_least) const {
  std::lock_guard lock(mutex_);
  return series_.refill_count(series_.bar_interval, security, at_least);
}

void Bars::take_history(const Security& security, bool refill, bool forget) {
  std::lock_guard lock(mutex_);
  if (refill) {
    series_.refill(series_.bar_interval, security);
  } else {
    series_.seed_live_bars(series_.bar_interval, security);
  }
  if (forget) series_.drop_history(series_.bar_interval, security);
}

Bars::OpenRequests Bars::close_requests(const Security& security) {
  OpenRequests open;
  std::lock_guard lock(mutex_);
  // Dropped, not only cancelled: a stream's 5-second buffer goes with it (a later stream
  // starts a window of its own) and bars still on the way are not taken.
  for (const auto& label : series_.ib_bars_reqid.labels()) {
    if (const auto id = series_.drop_stream(label, security)) open.realtime.insert(*id);
  }
  for (const auto& label : series_.ib_hist_bars_reqid.labels()) {
    const auto id = series_.ib_hist_bars_reqid.at(label, security);
    if (id && !series_.ib_hist_bars_done.at(label, security).is_set()) open.historical.insert(*id);
  }
  return open;
}

void Bars::forget_requests(const Security& security) {
  std::lock_guard lock(mutex_);
  for (const auto& label : series_.ib_bars_reqid.labels()) series_.drop_stream(label, security);
  for (const auto& label : series_.ib_hist_bars_reqid.labels()) {
    series_.drop_history(label, security);
  }
}

// ---- the gateway's routing ----

void BrokerLink::on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                                 double close, const tws::Decimal& volume) {
  if (supervisor_) supervisor_->on_realtime_bar(reqId);
  bars_.on_realtime_bar(reqId, ib_time, open_, high, low, close, volume);
}

// The reverse lookups of realtime-bar and history ids: the entry's security or label.
namespace {
std::optional<Security> security_in(std::optional<RequestEntry> entry) {
  if (!entry) return std::nullopt;
  return std::move(entry->security);
}
std::optional<std::string> label_in(std::optional<RequestEntry> entry) {
  if (!entry) return std::nullopt;
  return std::move(entry->label);
}
}  // namespace

std::optional<Security> BrokerLink::get_security_from_ib_bars_reqid(long reqId) const {
  return security_in(bars_.stream_of(reqId));
}
std::optional<std::string> BrokerLink::get_bar_interval_from_ib_bars_reqid(long reqId) const {
  return label_in(bars_.stream_of(reqId));
}
std::optional<Security> BrokerLink::get_security_from_ib_hist_bars_reqid(long reqId) const {
  return security_in(bars_.history_of(reqId));
}
std::optional<std::string> BrokerLink::get_bar_interval_from_ib_hist_bars_reqid(long reqId) const {
  return label_in(bars_.history_of(reqId));
}

}  // namespace brokerlink
