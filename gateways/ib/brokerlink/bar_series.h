// The bar series of the bars subsystem (bars.h): per bar label and security the live
// sequences, the history collected for them, the ids of both kinds of request, and the
// aggregation of 5-second bars into them (realtime_bars.cpp). It is a plain unit with no
// lock of its own: `Bars` holds it under its lock, and the aggregation tests drive one alone
// on scripted clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

struct BarSeries {
  // `bar_interval` is the minute label of the time step; `securities` are the base
  // gateway's, which key every label's table.
  BarSeries(std::string bar_interval, const std::vector<Security>& securities)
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

  // ---- aggregation (realtime_bars.cpp) ----
  // ib_bars[label][security] = the collected history, read as live bars; live bars the
  // stream closed since the history's end are kept.
  void seed_live_bars(const std::string& label, const Security& security);
  // Takes one 5-second bar of `security`'s stream of `label`, starting at the UTC second
  // `start`: a bar whose window it lies past is closed first, and the bar it ends (its
  // last 5-second member) is closed at once. A bar repeated or older than the stream's
  // newest is dropped. Returns whether a bar closed.
  bool take_five_second_bar(const std::string& label, const Security& security, std::int64_t start,
                            const velkor_trader::Bar& five);
  // Closes the forming bar once its window ended a 5-second bar and close_grace ago on
  // TWS's clock (tws_now), whether or not another 5-second bar came. Returns whether a
  // bar closed.
  bool close_due(const std::string& label, const Security& security);
  // TWS's clock as `security`'s stream tells it: the newest 5-second bar's end plus the
  // time since it came, on the steady clock. Nothing before a first bar.
  std::optional<std::int64_t> tws_now(const Security& security) const;
  // Bars of `label` to ask history for after an outage: from the newest bar the stream
  // brought to TWS's present, at least `at_least` (the host's clock may run apart from TWS's,
  // as a replayed market's does).
  std::int64_t refill_count(const std::string& label, const Security& security,
                            std::int64_t at_least) const;
  // Appends a bar the stream closed from `run`, or, at the seam with history, puts it in
  // place of the history bar of its stamp. `complete`: `run` holds every 5-second bar of
  // the window.
  void place_live_bar(const Security& security, std::vector<velkor_trader::Bar>& finished,
                      const velkor_trader::Bar& bar, std::span<const velkor_trader::Bar> run,
                      bool complete);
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
  // After an outage's history arrived: from its first stamp to its newest its bars take
  // over, the finished bars older and newer than it stay, and, when none is newer, the
  // seam continues its forming bar.
  void refill(const std::string& label, const Security& security);

  // Closes the buffered bars as the bar of their window and empties the buffer.
  void close_forming(const std::string& label, const Security& security);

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
  // Per security, the buffered bars' window, in UTC seconds: where it ends (the bar's
  // stamp), and the part of it the market trades, [from, over), shorter when a session
  // opens or ends within it.
  struct Forming {
    std::int64_t end = 0;
    std::int64_t from = 0;
    std::int64_t over = 0;
  };
  std::unordered_map<Security, Forming> forming_end;
  // Per security, its trading sessions [open, close) in UTC seconds, oldest first, from
  // its contract details when the stream was asked for.
  std::unordered_map<Security, std::vector<std::pair<std::int64_t, std::int64_t>>> sessions;
  // Per security: the newest 5-second bar of its stream and when it came.
  struct StreamClock {
    std::int64_t last_start = 0;
    std::chrono::steady_clock::time_point arrived;
  };
  std::unordered_map<Security, StreamClock> stream_clocks;

  // Time as the closing check reads it, and how a window's end reads on the host's clock;
  // tests script both.
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<velkor_trader::DateTime(std::int64_t)> local_stamp = [](std::int64_t utc) {
    return velkor_trader::local_from_utc(std::chrono::sys_seconds(std::chrono::seconds(utc)));
  };
  // Its inverse, for history, which comes in local times: the UTC second a local reading
  // names (in a repeated hour, one of the two).
  std::function<std::int64_t(velkor_trader::DateTime)> utc_second =
      [this](velkor_trader::DateTime local) {
        const auto reading = std::chrono::floor<std::chrono::seconds>(local).time_since_epoch();
        auto guess = reading.count();
        for (int i = 0; i < 3; ++i) {  // the offset at the guess settles in a round or two
          const auto back = std::chrono::floor<std::chrono::seconds>(local_stamp(guess));
          guess = reading.count() - (back.time_since_epoch().count() - guess);
        }
        return guess;
      };
  // A history bar's stamp moved from its start to the end of its window on UTC's clock. A
  // bar in which a session opens starts, and is stamped, at the open: its window still
  // ends where the live bar's does.
  velkor_trader::DateTime end_of_bar(velkor_trader::DateTime start, std::int64_t minutes) const;
  // The stream's delay allowed past a window's end and one 5-second bar.
  std::chrono::seconds close_grace{2};
  std::unordered_set<long> cancelled_bar_streams;  // replaced streams; late bars are dropped
};

}  // namespace brokerlink
