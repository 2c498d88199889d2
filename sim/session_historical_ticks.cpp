// Ticks of the past (reqHistoricalTicks, and the history a tick-by-tick request asks first)
// and price histograms (reqHistogramData), from the price model over the history calendar.
#include <stdexcept>

#include "sim/calendar.h"
#include "sim/decimal_of.h"
#include "sim/session_bars.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

constexpr int kMaxHistoricalTicks = 1000;
// Ends at the colon without a space, so the text appended to it follows directly.
constexpr const char* kHmds = "Historical Market Data Service error message:";

}  // namespace

// The checks run in order and the first that fails ends the request, so a client gets one refusal
// even when several fields are wrong. Ticks are computed only after all of them pass.
void BarRequests::historical_ticks(Request& q) {
  const auto& m = q.body_as<tf::ReqHistoricalTicks>();
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  TickKind kind{};
  try {
    kind = tick_kind(m.whatToShow);
  } catch (const std::invalid_argument& e) {
    to_client_.error(m.reqId, 162, std::string(kHmds) + e.what());
    return;
  }
  if (no_trade_history(*i, m.whatToShow, m.reqId)) return;
  // Equal emptiness means both are given or both are missing, and either is refused. With only a
  // start, the test compares false with true and the request goes on.
  if (m.startDateTime.empty() == m.endDateTime.empty()) {
    to_client_.error(m.reqId, 162,
                     std::string(kHmds) + "Exactly one of start and end date/time must be given");
    return;
  }
  // Both ends are allowed: 1 and 1000 pass, 0 and 1001 do not. This must come before the cast to
  // size_t below, where a negative count would turn into a huge one.
  if (m.numberOfTicks < 1 || m.numberOfTicks > kMaxHistoricalTicks) {
    to_client_.error(m.reqId, 162,
                     std::string(kHmds) + "The number of ticks must be from 1 to " +
                         std::to_string(kMaxHistoricalTicks));
    return;
  }
  // Exactly one of the two is filled by now, so the presence of a start alone decides both the
  // direction and which text is parsed.
  const bool forward = !m.startDateTime.empty();
  const std::string& when = forward ? m.startDateTime : m.endDateTime;
  // Read once, so that the parsing of the date and the tick model work from the same present
  // second.
  const std::int64_t now = core_.now_seconds();
  std::int64_t from = 0;
  try {
    from = parse_end_date_time(when, now, core_.scenario.time_zone);
  } catch (const std::invalid_argument&) {
    to_client_.error(m.reqId, 10314, kUnreadableDateTime);
    return;
  }
  // Only bid and ask ticks heed ignoreSize. The changed kind still goes out as the bid and ask
  // message, through the last branch of send_historical_ticks.
  if (kind == TickKind::kBidAsk && m.ignoreSize) kind = TickKind::kBidAskPrices;
  const HistoryCalendar calendar = history_calendar(core_, *i, m.useRth != 0);
  send_historical_ticks(to_client_, m.reqId, kind,
                        model_ticks(core_.model(*i), kind, from, forward,
                                    static_cast<std::size_t>(m.numberOfTicks), now, calendar),
                        *i);
}

// One message holds the download, and says it is done.
void send_historical_ticks(Outgoing& to_client, long req_id, TickKind kind,
                           const std::vector<ModelTick>& ticks, const Instrument& i) {
  // Takes an empty message of the kind's own type by value and fills it, which works for all three
  // types as each has reqId, ticks and done. With no ticks the message is still sent, empty and
  // marked done, so the client is not left waiting.
  const auto send = [&](auto h, int msg_id, const auto& row_of) {
    h.reqId = static_cast<int>(req_id);
    for (const auto& t : ticks) h.ticks.push_back(row_of(t));
    h.done = true;
    to_client.send(msg_id, h);
  };
  if (kind == TickKind::kTrades) {
    send(tf::HistoricalTicksLast{}, IN::HISTORICAL_TICKS_LAST, [&](const ModelTick& t) {
      tws::HistoricalTickLast l;
      l.time = t.time;
      l.price = t.quote.last;
      l.size = decimal_of(t.quote.last_size);
      l.exchange = calendar_exchange(i);
      return l;
    });
  } else if (kind == TickKind::kMidpoint) {
    // The midpoint is the mean of bid and ask, so 10.00 and 10.02 give 10.01. It belongs to no
    // trade, hence the size of zero.
    send(tf::HistoricalTicks{}, IN::HISTORICAL_TICKS, [](const ModelTick& t) {
      return tws::HistoricalTick{t.time, (t.quote.bid + t.quote.ask) / 2,
                                 tws::Decimal::from_int(0)};
    });
  } else {
    // Takes every kind not handled above, kBidAskPrices included.
    send(tf::HistoricalTicksBidAsk{}, IN::HISTORICAL_TICKS_BID_ASK, [](const ModelTick& t) {
      tws::HistoricalTickBidAsk b;
      b.time = t.time;
      b.priceBid = t.quote.bid;
      b.priceAsk = t.quote.ask;
      b.sizeBid = decimal_of(t.quote.bid_size);
      b.sizeAsk = decimal_of(t.quote.ask_size);
      return b;
    });
  }
}

// Counts sizes by price over a window that ends now and starts where the requested period, laid
// over the history calendar, begins.
void BarRequests::histogram_data(Request& q) {
  const auto& m = q.body_as<tf::ReqHistogramData>();
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  if (no_trade_history(*i, "TRADES", m.reqId)) return;
  const HistoryCalendar calendar = history_calendar(core_, *i, m.useRTH);
  const std::int64_t now = core_.now_seconds();
  std::int64_t begin = 0;
  try {
    // Both the reading of the period and the search for the window's start are inside the try, so
    // an invalid_argument from either becomes a 162 with its text.
    begin = window_begin(histogram_duration(m.timePeriod), now, calendar, false);
  } catch (const std::invalid_argument& e) {
    to_client_.error(m.reqId, 162, std::string(kHmds) + e.what());
    return;
  }
  tf::HistogramData h;
  h.reqId = static_cast<int>(m.reqId);
  // Rows keep the order the model returns them in; if it returns none, an empty histogram is still
  // sent as the answer.
  for (const auto& row : model_histogram(core_.model(*i), begin, now, calendar))
    h.data.push_back({row.price, decimal_of(row.size)});
  to_client_.send(IN::HISTOGRAM_DATA, h);
}

}  // namespace twssim
