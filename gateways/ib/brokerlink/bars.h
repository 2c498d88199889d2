// The bars subsystem: per bar label and security the live sequences (`ib_bars`), the history
// collected for them (`ib_hist_bars`), the ids of realtime streams and history requests
// (`ib_bars_reqid`, `ib_hist_bars_reqid`) and their done events, all in its bar series
// (bar_series.h); the requests and handlers of realtime bars (realtime_bars.cpp) and of
// history (historical_bars.cpp), TWS's refusal of either, and the reads the framework's bar
// operations make (recent_data.cpp).
//
// The callback thread appends while the framework thread reads and replaces, so the series
// is read and written under `mutex_` only; the done events lock themselves.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateways/ib/brokerlink/bar_series.h"
#include "gateways/ib/brokerlink/request_book.h"
#include "tws/records/records.h"
#include "velkor_trader/event.h"
#include "velkor_trader/records.h"

namespace brokerlink {

class BrokerLink;

class Bars {
 public:
  // `bar_interval` is the minute label of the time step. Finished bars kept per label and
  // security (max_bars): `at_least`, and a trading day of the minute label.
  Bars(BrokerLink& gateway, std::string bar_interval, const std::vector<Security>& securities,
       std::int64_t at_least);

  const std::string& bar_interval() const { return series_.bar_interval; }
  const std::vector<std::string>& labels() const { return series_.bar_req; }
  std::int64_t max_bars() const { return series_.max_bars; }

  // ---- requests ----
  // One realtime stream per label and security: an earlier one is cancelled, and its bars
  // still on the way are dropped. A label that cannot be aggregated fails before an id is
  // drawn.
  long req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                         const std::string& label);
  // History of `bar_num` bars; a new request replaces the id, the bars and the done event
  // of the entry in one step.
  long req_hist_bars(const tws::Contract& ib_contract, const Security& security,
                     const std::string& label, int bar_num, bool update = false);
  std::optional<long> stream_id(const std::string& label, const Security& security) const;
  std::optional<long> history_id(const std::string& label, const Security& security) const;
  // The label and security of a current id.
  std::optional<RequestEntry> stream_of(long reqId) const;
  std::optional<RequestEntry> history_of(long reqId) const;
  // Set by a stream's first bar (or its refusal), by a closed bar, by the end of a history
  // (or its refusal).
  velkor_trader::Event& stream_answered(const std::string& label, const Security& security);
  velkor_trader::Event& bar_closed(const std::string& label, const Security& security);
  velkor_trader::Event& history_done(const std::string& label, const Security& security);

  // ---- reads (copies taken under the lock) ----
  // The newest `count` finished bars of the label (all for 0), a bar whose window is over
  // closed first; and the newest one alone.
  std::vector<velkor_trader::Bar> recent(const std::string& label, const Security& security,
                                         std::int64_t count);
  std::optional<velkor_trader::Bar> newest(const std::string& label, const Security& security);
  // The label's finished bars as stored (`ib_bars`), no bar closed first.
  std::vector<velkor_trader::Bar> stored_bars(const std::string& label,
                                              const Security& security) const;
  std::vector<velkor_trader::Bar> history(const std::string& label, const Security& security) const;
  // The bar count the entry's latest history request asked for (0 once it is cleared).
  std::int64_t history_asked(const std::string& label, const Security& security) const;

  // ---- history on demand (recent_data.cpp) ----
  // The entry's history id while its request is still open at TWS.
  std::optional<long> open_history(const std::string& label, const Security& security) const;
  // Forgets the entry's history (what still arrives for its request is refused).
  void clear_history(const std::string& label, const Security& security);
  // The label's sequence seeded from the collected history, as the live bars continue it.
  std::vector<velkor_trader::Bar> seeded(const std::string& label, const Security& security);

  // ---- the subscription pass and the supervisor, on the minute label ----
  // Bars of history to ask for after an outage (BarSeries::refill_count).
  std::int64_t refill_count(const Security& security, std::int64_t at_least) const;
  // The history that arrived takes its place in the live sequence: after an outage it
  // refills it, else it seeds it. `forget` also drops the request (timed out, still open).
  void take_history(const Security& security, bool refill, bool forget);
  // Drops the security's stream (its late bars are dropped); returns its id.
  std::optional<long> drop_stream(const Security& security);
  // Calls `visit(security, stream id or none)` for each security in table order, under
  // the lock, so no stream changes while the visit reads what its id says.
  template <class Visit>
  void for_each_stream(Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const Security& security : series_.ib_bars_reqid.keys()) {
      visit(security, series_.ib_bars_reqid.at(series_.bar_interval, security));
    }
  }

  // ---- closing and reconnection ----
  struct OpenRequests {
    std::set<long> realtime, historical;
  };
  // Closing: drops every stream of the security and returns those ids and the histories
  // still open at TWS, to cancel (a history is open until its end set the done event).
  OpenRequests close_requests(const Security& security);
  // Drops every stream and history id of the security without cancelling: the connection
  // that carried them is gone, and so are they.
  void forget_requests(const Security& security);

  // ---- handlers (callback thread) ----
  void on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                       double close, const tws::Decimal& volume);
  void on_historical_data(long reqId, const tws::BarData& bar);
  void on_historical_data_end(int reqId, const std::string& end);
  // TWS refused a current history request / realtime stream: `record` keeps the refusal and
  // the wait is woken; a refused stream loses its id (neither the farm check nor close()
  // touches it again). False: not such a request of ours.
  template <class Record>
  bool on_history_refusal(long reqId, Record record) {
    std::lock_guard lock(mutex_);
    return wake_refused(series_.ib_hist_bars_reqid.find(reqId), series_.ib_hist_bars_done, record);
  }
  template <class Record>
  bool on_stream_refusal(long reqId, Record record) {
    std::lock_guard lock(mutex_);
    return wake_refused(series_.ib_bars_reqid.forget(reqId), series_.ib_bars_req_done, record);
  }

  // ---- the one test seam ----
  // The bar series with the subsystem's lock held for as long as the handle lives: tests
  // script its clocks and read or plant its tables as the handlers see them, and the
  // handlers' fuzzer puts them back between its inputs.
  class Locked {
   public:
    explicit Locked(Bars& bars) : lock_(bars.mutex_), series_(bars.series_) {}
    BarSeries* operator->() { return &series_; }
    BarSeries& operator*() { return series_; }

   private:
    std::unique_lock<std::mutex> lock_;
    BarSeries& series_;
  };
  Locked locked() { return Locked(*this); }

 private:
  // A refusal of the request in `entry` (none: not ours): recorded, then its wait woken.
  template <class Done, class Record>
  static bool wake_refused(const std::optional<RequestEntry>& entry, Done& done, Record& record) {
    if (!entry) return false;
    record();
    done.at(entry->label, entry->security).set();
    return true;
  }

  BrokerLink& gw_;
  mutable std::mutex mutex_;
  BarSeries series_;  // under mutex_, but for its events
};

}  // namespace brokerlink
