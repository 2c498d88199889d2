// Realtime 5-second bars and historical downloads, with the kept-up-to-date updates.
#include <algorithm>
#include <iterator>

#include "sim/decimal_of.h"
#include "sim/historical.h"
#include "sim/session.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

}  // namespace

void Session::realtime_bars(Request& q) {
  const auto& m = std::get<tf::ReqRealTimeBars>(q.body);
  if (m.barSize != 5)
    throw std::invalid_argument("realtime bars are 5 seconds, not " + std::to_string(m.barSize));
  static const char* shows[] = {"TRADES", "MIDPOINT", "BID", "ASK", "AGGTRADES"};
  if (std::none_of(std::begin(shows), std::end(shows),
                   [&](const char* s) { return m.whatToShow == s; }))
    throw std::invalid_argument("invalid whatToShow for realtime bars: " + m.whatToShow);
  if (bars_.count(m.reqId)) {
    enc_.error(m.reqId, 322, "Error processing request.-'bR' : cause - Duplicate ticker id");
    return;
  }
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  const std::int64_t now = core_.now_seconds();
  bars_[m.reqId] = BarStream{i, now / 5 * 5 + 5};
}

void Session::cancel_realtime_bars(Request& q) {
  bars_.erase(q.req_id);
}

void Session::historical_data(Request& q) {
  const auto& m = std::get<tf::ReqHistoricalData>(q.body);
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  if (i->sec_type == "CASH" && m.whatToShow == "TRADES") {
    enc_.error(m.reqId, 162,
               "Historical Market Data Service error message:No historical market data for " +
                   i->symbol + "/CASH@" + i->exchange + " Last 0");
    return;
  }
  if (m.keepUpToDate && !m.endDateTime.empty())
    throw std::invalid_argument("End date not supported with live updates");
  HistoricalAnswer a;
  try {
    a = historical_bars(
        core_.model(*i), {m.endDateTime, m.durationStr, m.barSizeSetting, m.formatDate},
        core_.now_seconds(), core_.scenario.time_zone,
        [&](std::int64_t from, std::int64_t to) { return core_.trading_during(*i, from, to); });
  } catch (const std::invalid_argument& e) {
    enc_.error(m.reqId, 162,
               std::string("Historical Market Data Service error message:") + e.what());
    return;
  }
  tf::HistoricalData h;
  h.reqId = m.reqId;
  h.startDateStr = a.start;
  h.endDateStr = a.end;
  h.bars = std::move(a.bars);
  enc_.send(IN::HISTORICAL_DATA, h);
  if (m.keepUpToDate) updates_[m.reqId] = UpdateStream{i, a.bar_seconds, core_.now_seconds() + 5};
}

void Session::cancel_historical_data(Request& q) {
  // Only kept-up-to-date downloads are still open; a finished one is unknown to TWS.
  if (!updates_.erase(q.req_id))
    enc_.error(q.req_id, 366,
               "No historical data query found for ticker id:" + std::to_string(q.req_id));
}

void Session::send_realtime_bar(long req_id, const BarValues& b) {
  tf::RealTimeBar bar;
  bar.reqId = req_id;
  bar.time = b.time;
  bar.open = b.open;
  bar.high = b.high;
  bar.low = b.low;
  bar.close = b.close;
  bar.volume = dec(b.volume);
  bar.wap = dec(b.wap);
  bar.count = b.count;
  enc_.send(IN::REAL_TIME_BARS, bar);
}

void Session::run_bar_streams(Steady::time_point now, Steady::time_point& next) {
  const std::int64_t sim_now = core_.now_seconds();
  for (auto& [req_id, s] : bars_) {
    // A fast replay clock may pass several boundaries between two runs: send each bar.
    for (int n = 0; n < 1000 && s.next_boundary <= sim_now; ++n) {
      if (core_.trading_during(*s.instrument, s.next_boundary - 5, s.next_boundary))
        send_realtime_bar(req_id, core_.model(*s.instrument).bar(s.next_boundary - 5, 5));
      s.next_boundary += 5;
    }
    next = std::min(next,
                    now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_boundary))));
  }
  for (auto& [req_id, s] : updates_) {
    if (s.next_update <= sim_now && !core_.trading(*s.instrument)) s.next_update = sim_now + 5;
    if (s.next_update <= sim_now) {
      const bool daily = s.bar_seconds >= 86400;
      const std::int64_t start = daily ? start_of_day(sim_now, core_.scenario.time_zone)
                                       : sim_now / s.bar_seconds * s.bar_seconds;
      tf::HistoricalDataUpdate u;
      u.reqId = req_id;
      u.bar = to_bar_data(core_.model(*s.instrument).bar(start, sim_now - start + 1),
                          bar_date(start, daily, 1, core_.scenario.time_zone));
      enc_.send(IN::HISTORICAL_DATA_UPDATE, u);
      s.next_update = sim_now + 5;
    }
    next =
        std::min(next, now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_update))));
  }
}

}  // namespace twssim
