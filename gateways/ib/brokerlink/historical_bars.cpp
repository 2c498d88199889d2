// Historical bars: one request per label and security, its bars collected until TWS ends the
// stream. A new request replaces the id, the bars and the completion flag in one step under
// bars.mutex, and the handlers look their id up under the same lock, so bars or an end of a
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

long BrokerLink::req_hist_bars(const tws::Contract& ib_contract, const Security& security,
                               const std::string& bar_interval, int bar_num, bool update) {
  const std::string query_time = update ? std::string() : hong_kong_now();
  const HistRequest request = hist_request(bar_interval, bar_num);
  bars.ib_hist_bars_reqid.at(bar_interval, security);  // a missing entry fails before the draw
  const long id = gen_valid_id();
  {
    std::lock_guard lock(bars.mutex);
    if (const auto previous = bars.ib_hist_bars_reqid.assign(id, bar_interval, security)) {
      bars.hist_bars_end.erase(*previous);
    }
    bars.ib_hist_bars_num.at(bar_interval, security) = bar_num;
    bars.ib_hist_bars.at(bar_interval, security) = {};
    // Callers clear it too; clearing it here, with the id replaced, shuts out an end of
    // the superseded request that arrived after the caller's clear.
    bars.ib_hist_bars_done.at(bar_interval, security).clear();
  }
  api->reqHistoricalData(id, ib_contract, query_time, request.duration, request.bar_size,
                         get_what_to_show(security), 0, 1, update, {});
  return id;
}

void BrokerLink::on_historical_data(long reqId, const tws::BarData& bar) {
  const DateTime bar_time = velkor_trader::try_parsing_datetime(bar.date);
  std::lock_guard lock(bars.mutex);
  const auto entry = bars.ib_hist_bars_reqid.find(reqId);
  if (!entry) return report_unmatched_request("historicalData", reqId);
  const double volume = as_bar_volume(contracts_.kept_size(entry->security, bar.volume));
  bars.ib_hist_bars.at(entry->label, entry->security)
      .push_back(Bar{.datetime = bar_time,
                     .security = entry->security,
                     .open = bar.open,
                     .high = bar.high,
                     .low = bar.low,
                     .close = bar.close,
                     .volume = volume});
}

void BrokerLink::on_historical_data_end(int reqId, const std::string& /*start*/,
                                        const std::string& end) {
  // Where the data ends tells how much of a still-forming last bar the history holds, so
  // live bars continue it without counting anything twice. An end that does not read as a
  // time leaves that unknown.
  std::optional<DateTime> data_end;
  try {
    data_end = velkor_trader::try_parsing_datetime(end);
  } catch (const velkor_trader::ValueError&) {
  }
  std::lock_guard lock(bars.mutex);
  const auto entry = bars.ib_hist_bars_reqid.find(reqId);
  if (!entry) return report_unmatched_request("historicalDataEnd", reqId);
  if (data_end) bars.hist_bars_end.insert_or_assign(reqId, *data_end);
  bars.ib_hist_bars_done.at(entry->label, entry->security).set();
}

std::optional<Security> BrokerLink::get_security_from_ib_hist_bars_reqid(long reqId) const {
  return bars.ib_hist_bars_reqid.find_security(reqId);
}

std::optional<std::string> BrokerLink::get_bar_interval_from_ib_hist_bars_reqid(long reqId) const {
  const auto entry = bars.ib_hist_bars_reqid.find(reqId);
  if (!entry) return std::nullopt;
  return entry->label;
}

}  // namespace brokerlink
