// Historical bars: one request per label and security, its bars collected until TWS ends the
// stream. A new request replaces the id, the bars and the completion flag in one step under
// the bars' lock, and the handlers look their id up under the same lock, so bars or an end of a
// superseded request can neither mix into the new sequence nor complete it early.
#include <algorithm>
#include <chrono>
#include <mutex>

#include <date/date.h>
#include <date/tz.h>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// TWS reads the end time in the zone it names. Writing the host's own clock reading with
// the Hong Kong zone name would ask for the wrong hour on any host outside Hong Kong, so
// the present instant is written as it reads in Hong Kong.
std::string hong_kong_now() {
  static const date::time_zone* const zone = date::locate_zone("Asia/Hong_Kong");
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%Y%m%d %H:%M:%S", date::make_zoned(zone, now).get_local_time()) +
         " Asia/Hong_Kong";
}

struct HistRequest {
  std::string bar_size;
  std::string duration;
};

HistRequest hist_request(const std::string& bar_interval, std::int64_t bar_num) {
  if (const auto minutes = bar_interval_count(bar_interval, "Min")) {
    static constexpr std::int64_t kSizes[] = {1, 2, 3, 5, 10, 15, 20, 30};
    if (std::find(std::begin(kSizes), std::end(kSizes), *minutes) == std::end(kSizes)) {
      throw velkor_trader::AssertionError(fmt(bar_interval, " is NOT a valid bar size!"));
    }
    return {*minutes == 1 ? std::string("1 min") : fmt(*minutes, " mins"),
            fmt(bar_num * *minutes * 60, " S")};
  }
  if (const auto days = bar_interval_count(bar_interval, "Day")) {
    if (*days != 1) {
      throw velkor_trader::AssertionError(fmt(bar_interval, " is NOT a valid bar size!"));
    }
    return {"1 day", fmt(bar_num, " D")};
  }
  throw velkor_trader::ValueError(fmt("bar_interval can only be '{int}min' or '1day', but '",
                                      bar_interval, "' was passed in."));
}

}  // namespace

long Bars::req_hist_bars(const tws::Contract& ib_contract, const Security& security,
                         const std::string& label, int bar_num, bool update) {
  const std::string queryTime = update ? std::string() : hong_kong_now();
  const HistRequest request = hist_request(label, bar_num);
  series_.ib_hist_bars_reqid.at(label, security);  // a missing entry fails before the draw
  const long id = gw_.gen_valid_id();
  {
    std::lock_guard lock(mutex_);
    if (const auto previous = series_.ib_hist_bars_reqid.assign(id, label, security)) {
      series_.hist_bars_end.erase(*previous);
    }
    series_.ib_hist_bars_num.at(label, security) = bar_num;
    series_.ib_hist_bars.at(label, security) = {};
    // Callers clear it too; clearing it here, with the id replaced, shuts out an end of
    // the superseded request that arrived after the caller's clear.
    series_.ib_hist_bars_done.at(label, security).clear();
  }
  gw_.api->reqHistoricalData(id, ib_contract, queryTime, request.duration, request.bar_size,
                             get_what_to_show(security), 0, 1, update, {});
  return id;
}

void Bars::on_historical_data(long reqId, const tws::BarData& bar) {
  const DateTime bar_time = velkor_trader::try_parsing_datetime(bar.date);
  std::lock_guard lock(mutex_);
  const auto entry = series_.ib_hist_bars_reqid.find(reqId);
  if (!entry) return gw_.report_unmatched_request("historicalData", reqId);
  const double volume = as_bar_volume(gw_.contracts().kept_size(entry->security, bar.volume));
  series_.ib_hist_bars.at(entry->label, entry->security)
      .push_back(Bar{.datetime = bar_time,
                     .security = entry->security,
                     .open = bar.open,
                     .high = bar.high,
                     .low = bar.low,
                     .close = bar.close,
                     .volume = volume});
}

void Bars::on_historical_data_end(int reqId, const std::string& end) {
  // Where the data ends tells how much of a still-forming last bar the history holds, so
  // live bars continue it without counting anything twice. An end that does not read as a
  // time leaves that unknown.
  std::optional<DateTime> data_end;
  try {
    data_end = velkor_trader::try_parsing_datetime(end);
  } catch (const velkor_trader::ValueError&) {
  }
  std::lock_guard lock(mutex_);
  const auto entry = series_.ib_hist_bars_reqid.find(reqId);
  if (!entry) return gw_.report_unmatched_request("historicalDataEnd", reqId);
  if (data_end) series_.hist_bars_end.insert_or_assign(reqId, *data_end);
  series_.ib_hist_bars_done.at(entry->label, entry->security).set();
}

std::optional<long> Bars::history_id(const std::string& label, const Security& security) const {
  return series_.ib_hist_bars_reqid.at(label, security);
}

std::optional<RequestEntry> Bars::history_of(long reqId) const {
  return series_.ib_hist_bars_reqid.find(reqId);
}

Event& Bars::history_done(const std::string& label, const Security& security) {
  return series_.ib_hist_bars_done.at(label, security);
}

std::vector<Bar> Bars::history(const std::string& label, const Security& security) const {
  std::lock_guard lock(mutex_);
  return series_.ib_hist_bars.at(label, security);
}

std::int64_t Bars::history_asked(const std::string& label, const Security& security) const {
  std::lock_guard lock(mutex_);
  return series_.ib_hist_bars_num.at(label, security);
}

}  // namespace brokerlink
