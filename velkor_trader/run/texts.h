// The host's console: its own lines ("[velkor-run] ...") and the compact texts of the records
// it prints, so that a transcript reads the same in every mode.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor_trader/fmt.h"
#include "velkor_trader/records.h"

namespace velkor_trader::run {

using Clock = std::chrono::steady_clock;

// One console line of the host.
void say(const std::string& text);

// The text of the exception in flight: a framework error's message, anything else with its
// type, so that an error from deep inside a gateway still reads as one clear line.
std::string describe_current_exception();

// Adds an item, made of `parts`, to a list written "a, b, c".
template <class... Parts>
void append_listed(std::string& list, const Parts&... parts) {
  list += fmt(list.empty() ? "" : ", ", parts...);
}

std::vector<std::string_view> split(std::string_view text, char separator);

// A whole number in full ("1000000", where the shortest form is "1e+06"), else shortest.
std::string num(double value);
std::string_view side(Direction direction);
std::string quote_text(const Quote& q);
std::string book_text(const OrderBook& b);
std::string bar_text(const Bar& b);
std::string order_text(const Order& o);   // "BUY LIMIT 100 HK.01157 @ 6.5"
std::string status_text(const Order& o);  // "FILLED filled 200/200 avg 6.57"
// A deal carries its order's cumulative fill, not the fill's own size: the line shows the
// fill's own size (the deal's less the order's previous deal) and the order's fill beside it,
// "deal X order Y: BUY 0.125 (order filled 0.25 of 0.25) CC.BTCUSD @ 64000 at ...";
// `of` is the order's quantity when known.
std::string deal_text(const Deal& d, const Quantity& before, std::optional<double> of = {});
std::string balance_text(const AccountBalance& b);
std::string position_text(const PositionData& p);
std::string seconds_since(Clock::time_point start);  // "2.5s"

}  // namespace velkor_trader::run
