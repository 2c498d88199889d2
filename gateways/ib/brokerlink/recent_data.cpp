// The framework's reads of bars: the newest bars of a label, recent data by field name, and
// history on demand, which also resets the live sequence of that label. Copies are taken
// under the bars' lock, as the callback thread appends to the same sequences.
#include <algorithm>
#include <mutex>
#include <thread>
#include <variant>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

constexpr const char* FREQ_ALLOWED[] = {"1Day", "1Min"};

// A bar whose interval is over is closed before it is read, also when no later 5-second bar
// came to close it (the session's last minute with a hole, a stream gone quiet). Under the
// bars' lock.
void close_due_bar(BarSeries& series, const std::string& label, const Security& security) {
  if (label == series.bar_interval) series.close_due(label, security);
}

}  // namespace

std::vector<Bar> Bars::recent(const std::string& label, const Security& security,
                              std::int64_t count) {
  std::lock_guard lock(mutex_);
  const auto& series = series_.ib_bars.at(label, security);
  close_due_bar(series_, label, security);
  // A count of 0 hands out the whole sequence.
  const auto n = count > 0 ? static_cast<std::size_t>(count) : series.size();
  const auto from =
      series.size() > n ? series.end() - static_cast<std::ptrdiff_t>(n) : series.begin();
  return std::vector<Bar>(from, series.end());
}

std::optional<Bar> Bars::newest(const std::string& label, const Security& security) {
  std::lock_guard lock(mutex_);
  const auto& series = series_.ib_bars.at(label, security);
  close_due_bar(series_, label, security);
  if (series.empty()) return std::nullopt;
  return series.back();
}

std::vector<Bar> Bars::stored_bars(const std::string& label, const Security& security) const {
  std::lock_guard lock(mutex_);
  return series_.ib_bars.at(label, security);
}

std::optional<long> Bars::open_history(const std::string& label, const Security& security) const {
  std::lock_guard lock(mutex_);
  const auto id = series_.ib_hist_bars_reqid.at(label, security);
  if (id && !series_.ib_hist_bars_done.at(label, security).is_set()) return id;
  return std::nullopt;
}

void Bars::clear_history(const std::string& label, const Security& security) {
  std::lock_guard lock(mutex_);
  series_.drop_history(label, security);  // what still arrives for it is refused
  series_.ib_hist_bars_num.at(label, security) = 0;
  series_.ib_hist_bars.at(label, security) = {};
}

std::vector<Bar> Bars::seeded(const std::string& label, const Security& security) {
  std::lock_guard lock(mutex_);
  series_.seed_live_bars(label, security);
  return series_.ib_bars.at(label, security);
}

// ---- the framework's operations ----

std::vector<Bar> BrokerLink::get_recent_bars(const Security& security,
                                             std::optional<std::string> bar_interval) {
  const std::string label = bar_interval ? *bar_interval : minute_label(time_step());
  return bars_.recent(label, security, num_of_min_bar);
}

Bar BrokerLink::get_recent_bar(const Security& security, std::optional<std::string> bar_interval) {
  const std::string label = bar_interval ? *bar_interval : minute_label(time_step());
  auto bar = bars_.newest(label, security);
  if (!bar) {
    throw velkor_trader::ValueError(fmt("No bars available for ", security.code,
                                        " (interval=", label,
                                        "). Market data may be blocked or subscription failed."));
  }
  return *std::move(bar);
}

CapitalDistribution BrokerLink::get_recent_capital_distribution(const Security&) {
  throw velkor_trader::NotImplementedError(
      "[get_recent_capital_distribution] not yet implemented in BrokerLink!");
}

velkor_trader::RecentData BrokerLink::get_recent_data(const Security& security,
                                                      const Options& options) {
  std::vector<std::string> fields;
  if (!options.empty()) {
    if (!options.contains("dfield")) {
      throw velkor_trader::AssertionError(
          fmt("`dfield` should be passed in as kwargs, but kwargs=", options));
    }
    fields.push_back(options.get_text("dfield"));
  } else {
    for (const auto& [name, path] : velkor_trader::velkor_trader_config()->DATA_PATH) {
      fields.push_back(name);
    }
  }
  velkor_trader::RecentDataMap data;
  for (const auto& field : fields) {
    if (field == "kline") {
      data.insert_or_assign("kline", get_recent_bar(security));
    } else if (field == "capdist") {
      data.insert_or_assign("capdist", get_recent_capital_distribution(security));
    }
  }
  if (fields.size() != 1) return data;
  const auto it = data.find(fields.front());
  if (it == data.end()) throw velkor_trader::KeyError(fmt("'", fields.front(), "'"));
  return std::visit([](const auto& value) { return velkor_trader::RecentData(value); }, it->second);
}

std::vector<Bar> BrokerLink::req_historical_bars(
    const Security& security, int periods, const std::string& freq, DateTime /*cur_datetime*/,
    std::optional<std::vector<TradingSession>> trading_sessions, const std::string& /*mode*/) {
  if (std::none_of(std::begin(FREQ_ALLOWED), std::end(FREQ_ALLOWED),
                   [&](const char* allowed) { return freq == allowed; })) {
    throw velkor_trader::AssertionError(
        fmt("Parameter freq=", freq, " is Not supported. Only ('1Day', '1Min') are allowed."));
  }
  if (freq == "1Day" && !trading_sessions) {
    throw velkor_trader::ValueError(
        fmt("Parameters trading_sessions is mandatory if freq=", freq, "."));
  }

  // Only a request still open is cancelled: one whose end came is over at TWS, which
  // would answer its cancel with an error.
  if (const auto previous = bars_.open_history(freq, security)) {
    api->cancelHistoricalData(*previous);
    std::this_thread::sleep_for(timeouts().hist_cancel_pause);
    bars_.clear_history(freq, security);
    say(fmt("[", *previous, "]Cancelled existing hist bars for ", security.code));
  }

  const tws::Contract ib_contract = get_ib_contract_from_security(security);
  Event& done = bars_.history_done(freq, security);
  done.clear();
  const long id = bars_.req_hist_bars(ib_contract, security, freq, periods, false);
  const auto answer =
      wait_answer(done, id, timeouts().ib_wait, fmt("historical bars of ", security.code));
  if (answer.refusal) {
    throw velkor_trader::TimeoutError(fmt("TWS refused hist bars: ", security.code, " freq=", freq,
                                          " ", refusal_text(*answer.refusal)));
  }
  if (!answer.answered) {
    throw velkor_trader::TimeoutError(
        fmt("Timed out waiting for hist bars: ", security.code, " freq=", freq));
  }
  say(fmt("[", id, "]Subscribed new hist bars for ", security.code));

  // Minute history is handed out as the live sequence reads it: stamped at the end of each
  // bar, the still-forming one continued by the live bars.
  return bars_.seeded(freq, security);
}

}  // namespace brokerlink
