// An EWrapper for the fuzzers whose callbacks read every argument, so AddressSanitizer
// sees each byte the decoder hands over: numbers and texts through a Writer, records
// through their text forms, which read every member.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

  // Lists of ticks and histogram entries: every member of every element.
  template <class T>
  void touch(const std::vector<T>& items) {
    for (const auto& x : items) touch_item(x);
  }
  void touch_item(const HistoricalTick& t) {
    w_(t.time);
    w_(t.price);
    w_(t.size);
  }
  void touch_item(const HistoricalTickBidAsk& t) {
    w_(t.time);
    w_(t.tickAttribBidAsk.bidPastLow);
    w_(t.tickAttribBidAsk.askPastHigh);
    w_(t.priceBid);
    w_(t.priceAsk);
    w_(t.sizeBid);
    w_(t.sizeAsk);
  }
  void touch_item(const HistoricalTickLast& t) {
    w_(t.time);
    w_(t.tickAttribLast.pastLimit);
    w_(t.tickAttribLast.unreported);
    w_(t.price);
    w_(t.size);
    w_(t.exchange);
    w_(t.specialConditions);
  }
  void touch_item(const HistogramEntry& e) {
    w_(e.price);
    w_(e.size);
  }

  wire::Writer w_;
  std::size_t digest_ = 0;
};

class TouchingWrapper : public Toucher, public messages::ForwardingWrapper<Toucher> {
 public:
  TouchingWrapper() : ForwardingWrapper(static_cast<Toucher&>(*this)) {}
};

}  // namespace tws::fuzz
