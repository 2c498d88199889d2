// The bars subsystem's state: per bar label and security the live sequences, the history
// collected for them and the ids of both kinds of request. Handlers: realtime_bars.cpp
// (5-second aggregation), historical_bars.cpp (history), recent_data.cpp (the framework's
// reads); the bar module functions: bar_helpers.h.
//
// The callback thread appends while the framework thread reads and replaces, so every
// table here but the events is read and written under `mutex`.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/request_book.h"
#include "gateways/ib/brokerlink/tables.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/event.h"
#include "velkor_trader/records.h"

namespace brokerlink {

struct BarsState {
  // `bar_interval` is the minute label of the time step; `securities` are the base
  // gateway's, which key every label's table.
  BarsState(std::string bar_interval, const std::vector<Security>& securities)
      : bar_interval(std::move(bar_interval)),
        bar_req{"5Sec", this->bar_interval, "1Day"},
        ib_bars_done(bar_req, securities),
        ib_bars_req_done(bar_req, securities),
        ib_bars(bar_req, securities),
        ib_bars_reqid(bar_req, securities),
        ib_bars_num(bar_req, securities),
        ib_hist_bars_done(bar_req, securities),
        ib_hist_bars(bar_req, securities),
        ib_hist_bars_reqid(bar_req, securities),
        ib_hist_bars_num(bar_req, securities) {}

  // ---- under `mutex`, all of them (realtime_bars.cpp) ----
  // ib_bars[label][security] = the collected history, read as live bars; live bars the
  // stream closed since the history's end are kept.
  void seed_live_bars(const std::string& label, const Security& security);
  // Appends a bar the stream closed from `run`, or, at the seam with history, puts it in
  // place of the history bar of its stamp.
  void place_live_bar(const Security& security, std::vector<velkor_trader::Bar>& finished,
                      const velkor_trader::Bar& bar, std::span<const velkor_trader::Bar> run,
                      std::int64_t minutes);
  // Leaves the entry without a realtime stream, whose late bars are dropped, and empties
  // the 5-second buffer. Returns the stream's id.
  std::optional<long> drop_stream(const std::string& label, const Security& security);
  // Leaves the entry without a historical request, whose late bars are refused. Returns
  // the request's id.
  std::optional<long> drop_history(const std::string& label, const Security& security) {
    const auto id = ib_hist_bars_reqid.reset(label, security);
    if (id) hist_bars_end.erase(*id);
    return id;
  }
  // After an outage's history arrived: the finished bars older than it stay, from its
  // first stamp on its bars take over, and the seam continues the forming one.
  void refill(const std::string& label, const Security& security);

  std::string bar_interval;
  std::vector<std::string> bar_req;
  LabelTable<velkor_trader::Event> ib_bars_done;
  LabelTable<velkor_trader::Event> ib_bars_req_done;
  LabelTable<std::vector<velkor_trader::Bar>> ib_bars;
  RequestBook ib_bars_reqid;  // realtime streams
  LabelTable<std::int64_t> ib_bars_num;
  LabelTable<velkor_trader::Event> ib_hist_bars_done;
  LabelTable<std::vector<velkor_trader::Bar>> ib_hist_bars;
  RequestBook ib_hist_bars_reqid;
  LabelTable<std::int64_t> ib_hist_bars_num;
  mutable std::mutex mutex;

  // Finished bars kept per label and security: at least num_of_min_bar and a trading day
  // of the minute label (named option max_bars), so a week-long run stays flat.
  std::int64_t max_bars = 0;

  // Where seeded history meets the live bars of the stream label.
  struct BarSeam {
    velkor_trader::DateTime stamp;  // the newest history bar's stamp: its interval's end
    velkor_trader::DateTime
        covered_to;  // the history's data ends here; later 5-second bars are new
  };
  std::unordered_map<Security, BarSeam> bar_seams;
  std::unordered_map<Security, velkor_trader::DateTime> live_bars_through;  // newest bar closed
  std::unordered_map<long, velkor_trader::DateTime> hist_bars_end;  // request id -> data end
  std::unordered_set<long> cancelled_bar_streams;  // replaced streams; late bars are dropped
};

}  // namespace brokerlink
