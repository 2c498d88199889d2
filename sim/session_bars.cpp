// Realtime 5-second bars and historical downloads, with the kept-up-to-date updates.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

#include "sim/decimal_of.h"
#include "sim/historical.h"
#include "sim/session_bars.h"
#include "sim/time_text.h"
#include "sim/trading_hours.h"

namespace twssim {

namespace {

using tws::IN;

// Answers bar requests in two ways: a download is computed and sent at once, while realtime bars
// and kept-up-to-date downloads become entries in bars_ and updates_, keyed by request id. The
// handlers check a request, resolve its contract and store the stream last, so a refused request
// opens nothing. run_bar_streams then walks both maps on the simulated clock, sends what is due
// and lowers next to the earliest time it must run again. Pacing relies on history_asked_, which
// holds the accepted downloads of the last ten minutes.
constexpr auto kIdenticalWindow = std::chrono::seconds(15);
constexpr auto kPacingWindow = std::chrono::minutes(10);
constexpr std::size_t kRequestsPerWindow = 60;

// Volume, WAP and count exist only for bars of trades; quote bars carry -1 for each.
bool trade_figures(const std::string& what_to_show) {
  // Whatever is not listed counts as trades, so AGGTRADES keeps its figures.
  return what_to_show != "MIDPOINT" && what_to_show != "BID" && what_to_show != "ASK" &&
         what_to_show != "BID_ASK";
}

tws::BarData without_trade_figures(tws::BarData b) {
  b.volume = tws::Decimal::from_int(-1);
  b.wap = tws::Decimal::from_int(-1);
  b.barCount = -1;
  return b;
}

// "BID_ASK" as TWS names it in its messages: "Bid_ask".
std::string title_case(std::string what) {
  for (std::size_t k = 1; k < what.size(); ++k)
    what[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[k])));
  return what;
}

}  // namespace

void BarRequests::realtime_bars(Request& q) {
  const auto& m = q.body_as<tf::ReqRealTimeBars>();
  if (m.barSize != 5)
    throw std::invalid_argument("realtime bars are 5 seconds, not " + std::to_string(m.barSize));
  static const char* shows[] = {"TRADES", "MIDPOINT", "BID", "ASK", "AGGTRADES"};
  if (std::none_of(std::begin(shows), std::end(shows),
                   [&](const char* s) { return m.whatToShow == s; }))
    throw std::invalid_argument("invalid whatToShow for realtime bars: " + m.whatToShow);
  if (id_in_use(streams_.realtime, m.reqId, "bR")) return;
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  const int streams = core_.scenario.limits.realtime_bar_streams;
  if (streams > 0 && streams_.realtime.size() >= static_cast<std::size_t>(streams)) {
    to_client_.error(
        m.reqId, 420,
        "Invalid Real-time Query:Max number of realtime bar requests has been reached");
    return;
  }
  const std::int64_t now = core_.now_seconds();
  BarStream stream{i, now / 5 * 5 + 5, trade_figures(m.whatToShow),
                   regular_hours(core_, *i, m.useRTH)};
  streams_.realtime.insert_or_assign(m.reqId, std::move(stream));
}

// Regular trading hours are the liquid hours on the days the exchange opens.
std::optional<TradingHours> regular_hours(const Core& core, const Instrument& i, bool use_rth) {
  if (!use_rth) return std::nullopt;
  return TradingHours(i, core.scenario.time_zone, core.calendar, true);
}

// IB's pacing: no identical request within 15 s; and, for bars of 30 seconds or less only,
// no more than 60 requests in 10 minutes (larger bars are balanced, not refused).
bool BarRequests::paced_out(const Request& q) {
  if (!core_.scenario.limits.historical_pacing) return false;
  const auto now = Steady::now();
  while (!streams_.history_asked.empty() &&
         now - streams_.history_asked.front().at >= kPacingWindow)
    streams_.history_asked.pop_front();
  nlohmann::json asked = q.json;
  asked.erase("reqId");
  std::string key = asked.dump();
  const bool identical =
      std::any_of(streams_.history_asked.begin(), streams_.history_asked.end(),
                  [&](const auto& e) { return now - e.at < kIdenticalWindow && e.key == key; });
  const bool small_bars =
      q.body_as<tf::ReqHistoricalData>().barSizeSetting.find("sec") != std::string::npos;
  const auto small_asked =
      std::count_if(streams_.history_asked.begin(), streams_.history_asked.end(),
                    [](const auto& e) { return e.small_bars; });
  if (!identical && (!small_bars || static_cast<std::size_t>(small_asked) < kRequestsPerWindow)) {
    streams_.history_asked.push_back({now, std::move(key), small_bars});
    return false;
  }
  to_client_.error(q.req_id, 162,
                   "Historical Market Data Service error message:Historical data request pacing "
                   "violation");
  return true;
}

// Forex is quoted, never traded: TWS has no trade history of it.
bool BarRequests::no_trade_history(const Instrument& i, const std::string& what_to_show,
                                   long req_id) {
  if (i.sec_type != "CASH" || what_to_show != "TRADES") return false;
  to_client_.error(req_id, 162,
                   "Historical Market Data Service error message:No historical market data for " +
                       i.symbol + "/CASH@" + i.exchange + " Last 0");
  return true;
}

// The exchange's days and hours history covers: its calendar with exchange rules, its liquid
// hours with useRTH; without either every hour has history. Nothing before the instrument's
// history begins.
HistoryCalendar history_calendar(const Core& core, const Instrument& i, bool use_rth) {
  const std::string& default_zone = core.scenario.time_zone;
  HistoryCalendar calendar;
  calendar.zone = i.time_zone_id.empty() ? default_zone : i.time_zone_id;
  calendar.default_zone = default_zone;
  // The exchange's days in both modes: quotes and streams go on at all hours in plain mode,
  // but a download has no weekend or holiday in it, as the exchange's.
  calendar.open_day = [&core, &i](std::int64_t day) { return !core.calendar.closed(i, day); };
  std::optional<TradingHours> regular = regular_hours(core, i, use_rth);
  if (core.scenario.exchange_rules || regular)
    calendar.keep = [&core, &i, regular = std::move(regular)](std::int64_t from, std::int64_t to) {
      return core.trading_during(i, from, to) && (!regular || regular->open_during(from, to));
    };
  calendar.begins =
      parse_end_date_time(i.history_start + " 00:00:00", core.now_seconds(), calendar.zone);
  return calendar;
}

void BarRequests::historical_data(Request& q) {
  const auto& m = q.body_as<tf::ReqHistoricalData>();
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  if (no_trade_history(*i, m.whatToShow, m.reqId)) return;
  if (m.keepUpToDate && !m.endDateTime.empty())
    throw std::invalid_argument("End date not supported with live updates");
  if (paced_out(q)) return;
  const std::optional<TradingHours> regular = regular_hours(core_, *i, m.useRTH != 0);
  const std::string& default_zone = core_.scenario.time_zone;
  try {
    parse_end_date_time(m.endDateTime, core_.now_seconds(), default_zone);
  } catch (const std::invalid_argument&) {
    to_client_.error(m.reqId, 10314, kUnreadableDateTime);
    return;
  }
  if (!names_a_zone(m.endDateTime))
    to_client_.error(m.reqId, 2174,
                     "Warning: You submitted request with date-time attributes without explicit "
                     "time zone. Please switch to use yyyymmdd-hh:mm:ss in UTC or use instrument "
                     "time zone, like US/Eastern. Implied time zone functionality will be removed "
                     "in the next API release");
  const HistoryCalendar calendar = history_calendar(core_, *i, m.useRTH != 0);
  HistoricalAnswer a;
  try {
    a = historical_bars(core_.model(*i),
                        {m.endDateTime, m.durationStr, m.barSizeSetting, m.formatDate},
                        core_.now_seconds(), calendar);
  } catch (const std::invalid_argument& e) {
    to_client_.error(m.reqId, 162,
                     std::string("Historical Market Data Service error message:") + e.what());
    return;
  }
  if (a.bars.empty() && !m.keepUpToDate) {
    // TWS answers a window without a bar (a closed market, a listing younger than it) so;
    // a kept-up-to-date download stays open for the bars the next session brings.
    to_client_.error(m.reqId, 162,
                     "Historical Market Data Service error message:HMDS query returned no data: " +
                         (i->local_symbol.empty() ? i->symbol : i->local_symbol) + "@" +
                         (m.contract.exchange.empty() ? i->exchange : m.contract.exchange) + " " +
                         title_case(m.whatToShow));
    return;
  }
  const bool trades = trade_figures(m.whatToShow);
  tf::HistoricalData h;
  h.reqId = m.reqId;
  h.startDateStr = a.start;
  h.endDateStr = a.end;
  h.bars = std::move(a.bars);
  if (!trades)
    for (auto& b : h.bars) b = without_trade_figures(std::move(b));
  to_client_.send(IN::HISTORICAL_DATA, h);
  if (m.keepUpToDate)
    streams_.kept_up_to_date.insert_or_assign(
        m.reqId, UpdateStream{i, a.bar_seconds, core_.now_seconds() + 5, trades, regular});
}

void BarRequests::cancel_historical_data(Request& q) {
  // Only kept-up-to-date downloads are still open; a finished one is unknown to TWS.
  if (!streams_.kept_up_to_date.erase(q.req_id))
    to_client_.error(q.req_id, 366,
                     "No historical data query found for ticker id:" + std::to_string(q.req_id));
}

void BarRequests::send_realtime_bar(long req_id, const BarValues& b, bool trades) {
  tf::RealTimeBar bar;
  bar.reqId = req_id;
  bar.time = b.time;
  bar.open = b.open;
  bar.high = b.high;
  bar.low = b.low;
  bar.close = b.close;
  bar.volume = trades ? decimal_of(b.volume) : tws::Decimal::from_int(-1);
  bar.wap = trades ? decimal_of(b.wap) : tws::Decimal::from_int(-1);
  bar.count = trades ? b.count : -1;
  to_client_.send(IN::REAL_TIME_BARS, bar);
}

void BarRequests::run_streams(Steady::time_point now, Steady::time_point& next) {
  const std::int64_t sim_now = core_.now_seconds();
  const auto latency = core_.scenario.latency.realtime_bar;
  for (auto& [req_id, s] : streams_.realtime) {
    if (latency.count() > 0 && s.next_boundary <= sim_now) {
      // The bar of a passed boundary goes out the latency later.
      if (s.release == Steady::time_point{}) s.release = now + latency;
      if (now < s.release) {
        next = std::min(next, s.release);
        continue;
      }
      s.release = {};
    }
    // A fast replay clock may pass several boundaries between two runs: send each bar.
    for (int n = 0; n < 1000 && s.next_boundary <= sim_now; ++n) {
      if (core_.trading_during(*s.instrument, s.next_boundary - 5, s.next_boundary) &&
          (!s.regular || s.regular->open_during(s.next_boundary - 5, s.next_boundary)))
        send_realtime_bar(req_id, core_.model(*s.instrument).bar(s.next_boundary - 5, 5),
                          s.trade_figures);
      s.next_boundary += 5;
    }
    next = std::min(next,
                    now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_boundary))));
  }
  for (auto& [req_id, s] : streams_.kept_up_to_date) {
    if (s.next_update <= sim_now &&
        (!core_.trading(*s.instrument) || (s.regular && !s.regular->open_at(sim_now))))
      s.next_update = sim_now + 5;
    if (s.next_update <= sim_now) {
      const bool daily = s.bar_seconds >= 86400;
      const std::string& zone = s.instrument->time_zone_id.empty() ? core_.scenario.time_zone
                                                                   : s.instrument->time_zone_id;
      const std::int64_t start =
          daily ? start_of_day(sim_now, zone) : sim_now / s.bar_seconds * s.bar_seconds;
      tf::HistoricalDataUpdate u;
      u.reqId = req_id;
      u.bar = to_bar_data(core_.model(*s.instrument).bar(start, sim_now - start + 1),
                          bar_date(start, daily, 1, zone));
      if (!s.trade_figures) u.bar = without_trade_figures(std::move(u.bar));
      to_client_.send(IN::HISTORICAL_DATA_UPDATE, u);
      s.next_update = sim_now + 5;
    }
    next =
        std::min(next, now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_update))));
  }
}

}  // namespace twssim
