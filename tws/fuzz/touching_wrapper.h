// An EWrapper for the fuzzers whose callbacks read every argument, so AddressSanitizer
// sees each byte the decoder hands over: numbers and texts through a Writer, records
// through their text forms, which read every member, and lists through their field lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tws/fields/walk.h"
#include "tws/messages/forwarding_wrapper.h"
#include "tws/records/records.h"
#include "tws/wire/writer.h"

namespace tws::fuzz {

class Toucher {
 public:
  // A digest of everything seen, kept so the reads cannot be optimised away.
  std::size_t digest() const { return digest_; }

  template <class Callback, class... Args>
  void operator()(Callback, const Args&... args) {
    w_.begin();
    w_(Callback::name);
    (touch(args), ...);
    for (unsigned char ch : w_.payload()) digest_ = digest_ * 131 + ch;
  }

 private:
  template <class T>
  void touch(const T& v) {
    if constexpr (requires { to_string(v); })
      w_(to_string(v));
    else if constexpr (requires { v.begin(); } && !std::is_convertible_v<T, std::string_view>)
      for (const auto& item : v) touch(item);  // the sets of option parameters
    else
      w_(v);
  }

  // Lists of ticks and histogram entries: every member of every element, through the
  // field list of the message that carries them.
  template <class Message, class T>
  void touch_list(const std::vector<T>& items) {
    Message m{0, items};
    fields::walk(w_, m, kMaxClientVersion);
  }
  void touch(const std::vector<HistoricalTick>& v) { touch_list<fields::HistoricalTicks>(v); }
  void touch(const std::vector<HistoricalTickBidAsk>& v) {
    touch_list<fields::HistoricalTicksBidAsk>(v);
  }
  void touch(const std::vector<HistoricalTickLast>& v) {
    touch_list<fields::HistoricalTicksLast>(v);
  }
  void touch(const std::vector<HistogramEntry>& v) { touch_list<fields::HistogramData>(v); }

  // One writer serves all callbacks, so its payload must be folded before another helper begins a
  // new one.
  wire::Writer w_;
  std::size_t digest_ = 0;
};

class TouchingWrapper : public Toucher, public messages::ForwardingWrapper<Toucher> {
 public:
  TouchingWrapper() : ForwardingWrapper(static_cast<Toucher&>(*this)) {}
};

}  // namespace tws::fuzz
