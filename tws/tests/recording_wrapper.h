// A wrapper that records each callback as one text line ("name argument ..."), so tests
// compare call sequences as data. Records print the few fields tests tell apart by; an
// empty text prints nothing.
#pragma once

#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tws/messages/forwarding_wrapper.h"

namespace tws::testing {

// Collects one text line per callback. The call operator turns each argument into text through the
// text() overloads and hands the finished line to add(); a new argument type needs an overload of
// its own here. Callbacks may come from one thread while a test reads from another, because calls_
// is touched only under mu_.
class CallLog {
 public:
  // Returns a copy made under the lock, so the caller can compare it while further callbacks are
  // still being added.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  // Callback is passed only for its static name. The line is built from locals before add() takes
  // the lock, so formatting never holds up a reader.
  template <class Callback, class... Args>
  void operator()(Callback, const Args&... args) {
    std::string line(Callback::name);
    (append(line, text(args)), ...);
    add(std::move(line));
  }

 protected:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }

 private:
  // Skipping empty parts avoids doubled blanks, but it also means that a line does not show which
  // field was empty.
  static void append(std::string& line, const std::string& part) {
    if (!part.empty()) line += " " + part;
  }
  // append() puts a blank before the first part too, and substr(1) drops it. The empty check is
  // needed because substr(1) on an empty string throws.
  static std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) append(out, p);
    return out.empty() ? out : out.substr(1);
  }
  static std::string text(const std::string& s) { return s; }
  static std::string text(int v) { return std::to_string(v); }
  static std::string text(long v) { return std::to_string(v); }
  static std::string text(long long v) { return std::to_string(v); }
  static std::string text(const Decimal& d) { return d.to_string(); }
  // Gives the shortest text that reads back as the same double, at most 24 characters, so buf
  // cannot run out and ec needs no check.
  static std::string text(double d) {
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  }
  static std::string text(const TickAttrib& a) {
    return std::string(a.canAutoExecute ? "A" : "-") + (a.pastLimit ? "P" : "-") +
           (a.preOpen ? "O" : "-");
  }
  static std::string text(bool v) { return v ? "1" : "0"; }
  static std::string text(const TickAttribLast& a) {
    return std::string(a.pastLimit ? "P" : "-") + (a.unreported ? "U" : "-");
  }
  static std::string text(const TickAttribBidAsk& a) {
    return std::string(a.bidPastLow ? "L" : "-") + (a.askPastHigh ? "H" : "-");
  }
  // A set prints its elements in order, comma-separated, in braces.
  template <class T>
  static std::string text(const std::set<T>& items) {
    // The brace is already in out, hence the test for a size above 1. An empty set gives "{}",
    // which append() does print.
    std::string out = "{";
    for (const auto& v : items) out += (out.size() > 1 ? "," : "") + text(v);
    return out + "}";
  }
  static std::string text(const Contract& c) { return join({c.symbol, c.tradingClass}); }
  static std::string text(const Order& o) { return join({o.action, text(o.permId)}); }
  static std::string text(const OrderState& s) {
    return join({s.status, s.completedTime, s.completedStatus});
  }
  static std::string text(const Execution& e) { return join({e.execId, e.cumQty.to_string()}); }
  static std::string text(const CommissionAndFeesReport& r) {
    return join({r.execId, text(r.commissionAndFees)});
  }
  static std::string text(const ContractDetails& d) {
    return join({d.contract.symbol, text(d.minTick), d.longName});
  }
  static std::string text(const HistoricalTick& t) {
    return join({text(t.time), text(t.price), t.size.to_string()});
  }
  static std::string text(const HistoricalTickBidAsk& t) {
    return join({text(t.time), text(t.priceBid), text(t.priceAsk), t.sizeBid.to_string(),
                 t.sizeAsk.to_string()});
  }
  static std::string text(const HistoricalTickLast& t) {
    return join({text(t.time), text(t.price), t.size.to_string(), t.exchange});
  }
  static std::string text(const HistogramEntry& e) {
    return join({text(e.price), e.size.to_string()});
  }
  // A list as "[a; b]".
  template <class T>
  static std::string text(const std::vector<T>& items) {
    // Items may be of a type whose overload stands further down, such as BarData, since member
    // bodies see the whole class.
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "; ") + text(item);
    return "[" + out + "]";
  }
  static std::string text(const BarData& b) {
    return join({b.date, text(b.open), text(b.high), text(b.low), text(b.close),
                 b.volume.to_string(), b.wap.to_string(), text(b.barCount)});
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// CallLog is the first base, so the log is fully built before ForwardingWrapper receives the
// reference to it.
class RecordingWrapper : public CallLog, public messages::ForwardingWrapper<CallLog> {
 public:
  RecordingWrapper() : ForwardingWrapper(static_cast<CallLog&>(*this)) {}
};

}  // namespace tws::testing
