// Market depth: the book's best rows from the price model, first inserted, then each row
// updated as the quote moves; by exchange (updateMktDepth) or as SMART depth, each row naming
// its venue (updateMktDepthL2).
#include <algorithm>
#include <iterator>
#include <string>

#include "sim/calendar.h"
#include "sim/decimal_of.h"
#include "sim/session_market.h"
#include "sim/smart_venues.h"

namespace twssim {

namespace {

using tws::IN;

constexpr int kMaxRows = 10;  // the deepest book the model shows

}  // namespace

void MarketDataRequests::market_depth(Request& q) {
  const auto& m = q.body_as<tf::ReqMktDepth>();
  if (id_in_use(streams_.books, m.reqId, "bW")) return;
  if (streams_.books.size() >= MarketDataStreams::kDepthLimit) {
    to_client_.error(m.reqId, 309,
                     "Max number (" + std::to_string(MarketDataStreams::kDepthLimit) +
                         ") of market depth requests has been reached");
    return;
  }
  // Depth is live data only: an instrument the account sees delayed or not at all has none.
  const Instrument* i = session_.resolve_live(m.contract, m.reqId);
  if (!i) return;
  DepthStream s{i, std::clamp(m.numRows, 1, kMaxRows), m.isSmartDepth, {}, Steady::now()};
  const auto closed = core_.closed_since(*i);
  const std::int64_t second = closed ? *closed - 1 : core_.now_seconds();
  send_book(m.reqId, s, core_.model(*i).book_at(second, s.rows));
  streams_.books.emplace(m.reqId, std::move(s));
}

// Sends the rows of `book` that differ from those last sent: new positions inserted, moved
// ones updated, for both sides.
void MarketDataRequests::send_book(long req_id, DepthStream& s, const std::vector<BookRow>& book) {
  const auto send = [&](int position, int operation, int side, double price, double size) {
    if (!s.smart) {
      tf::UpdateMktDepth row;
      row.reqId = req_id;
      row.position = position;
      row.operation = operation;
      row.side = side;
      row.price = price;
      row.size = decimal_of(size);
      to_client_.send(IN::MARKET_DEPTH, row);
      return;
    }
    tf::UpdateMktDepthL2 row;
    row.reqId = req_id;
    row.position = position;
    // A US stock's SMART book gathers its venues; elsewhere SMART routes to the listing.
    row.marketMaker = s.instrument->currency == "USD" && s.instrument->sec_type == "STK"
                          ? kUsSmartVenues[(position + side) % std::size(kUsSmartVenues)].exchange
                          : calendar_exchange(*s.instrument);
    row.operation = operation;
    row.side = side;
    row.price = price;
    row.size = decimal_of(size);
    row.isSmartDepth = true;
    to_client_.send(IN::MARKET_DEPTH_L2, row);
  };
  for (std::size_t k = 0; k < book.size(); ++k) {
    const int position = static_cast<int>(k);
    const BookRow& r = book[k];
    if (k >= s.sent.size()) {
      send(position, 0, 0, r.ask, r.ask_size);
      send(position, 0, 1, r.bid, r.bid_size);
      continue;
    }
    const BookRow& was = s.sent[k];
    if (r.ask != was.ask || r.ask_size != was.ask_size) send(position, 1, 0, r.ask, r.ask_size);
    if (r.bid != was.bid || r.bid_size != was.bid_size) send(position, 1, 1, r.bid, r.bid_size);
  }
  s.sent = book;
}

// The scenario's tick interval; 50 ms when ticks go as fast as read (interval 0).
Steady::duration MarketDataRequests::stream_interval() const {
  constexpr auto kUnlimitedInterval = std::chrono::milliseconds(50);
  return core_.scenario.tick_interval.count() > 0
             ? std::chrono::duration_cast<Steady::duration>(core_.scenario.tick_interval)
             : std::chrono::duration_cast<Steady::duration>(kUnlimitedInterval);
}

void MarketDataRequests::run_depth_streams(Steady::time_point now, Steady::time_point& next) {
  const auto interval = stream_interval();
  for (auto& [req_id, s] : streams_.books) {
    if (s.due <= now) {
      // A closed market's book stays as the session left it; a slow reader skips updates.
      if (!session_.backlogged() && core_.trading(*s.instrument))
        send_book(req_id, s, core_.model(*s.instrument).book_at(core_.now_seconds(), s.rows));
      s.due += interval;
      if (s.due <= now) s.due = now + interval;
    }
    next = std::min(next, s.due);
  }
}

}  // namespace twssim
