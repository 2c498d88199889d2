/*
 * Turns market data, orders, deals and account figures into the one-line texts the run modes
 * print, with helpers for splitting text, describing errors and measuring elapsed time. The
 * builders only return strings; say is what writes to the console. Prices and cash amounts go
 * through num, so whole values look the same in every line. The functions share no state, but
 * describe_current_exception depends on being called from a catch block.
 */
#include "velkor_trader/run/texts.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"

namespace velkor_trader::run {

void say(const std::string& text) {
  console_line("[velkor-run] " + text);
}

std::string describe_current_exception() {
  try {
    // Rethrows the exception being handled to sort it by type; with none in flight this would
    // terminate the process. Handlers are tried in order, so the specific ones stand before
    // std::exception.
    throw;
  } catch (const NotImplementedError& e) {
    return fmt("not offered by the gateway: ", e.what());
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
    // fails, the raw type name is printed.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return fmt(status == 0 && name ? name.get() : typeid(e).name(), ": ", e.what());
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one. The parts are views,
// so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    // After the last separator end is npos; the count is then at least the remaining length, and
    // substr cuts it to the rest.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string num(double value) {
  // The bound is tested before the cast, which could not hold a huge value. So 100.0 gives "100",
  // while 0.5, 1e15 and NaN go to format_double.
  if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::floor(value)) {
    return fmt(static_cast<long long>(value));
  }
  return format_double(value);
}

std::string_view side(Direction direction) {
  return direction == Direction::SHORT ? "SELL" : "BUY";
}

std::string quote_text(const Quote& q) {
  return fmt(q.security.code, " quote last=", num(q.last_price), " bid=", num(q.bid_price),
             " ask=", num(q.ask_price), " at ", q.datetime);
}

std::string book_text(const OrderBook& b) {
  return fmt(b.security.code, " book bid ", num(b.bid_price_1), " x ", b.bid_volume_1, " | ask ",
             num(b.ask_price_1), " x ", b.ask_volume_1);
}

std::string bar_text(const Bar& b) {
  return fmt(b.datetime, " open=", num(b.open), " high=", num(b.high), " low=", num(b.low),
             " close=", num(b.close), " volume=", num(b.volume));
}

std::string order_text(const Order& o) {
  std::string price = o.order_type == OrderType::MARKET ? std::string() : fmt(" @ ", num(o.price));
  return fmt(side(o.direction), " ", o.order_type, " ", num(o.quantity), " ", o.security.code,
             price);
}

std::string status_text(const Order& o) {
  return fmt(o.status, " filled ", o.filled_quantity, "/", num(o.quantity),
             o.filled_quantity > 0 ? fmt(" avg ", num(o.filled_avg_price)) : "");
}

// A deal carries the cumulative fill, so its own size is the difference: with 40 before and 100
// now, it prints 60.
std::string deal_text(const Deal& d, const Quantity& before, std::optional<double> of) {
  return fmt("deal ", d.dealid, " order ", d.orderid, ": ", side(d.direction), " ",
             d.filled_quantity - before, " (order filled ", d.filled_quantity,
             of ? fmt(" of ", num(*of)) : std::string(), ") ", d.security.code, " @ ",
             num(d.filled_avg_price), " at ", d.updated_time);
}

std::string balance_text(const AccountBalance& b) {
  std::string by_currency;
  // Each entry brings its own leading space, and the heading is left out when there are none.
  for (const auto& [currency, cash] : b.cash_by_currency) {
    by_currency += fmt(" ", currency, "=", num(cash));
  }
  return fmt("balance cash=", num(b.cash), " available_cash=", num(b.available_cash),
             " net_cash_power=", num(b.net_cash_power),
             " maintenance_margin=", num(b.maintenance_margin),
             " unrealized_pnl=", num(b.unrealized_pnl), " realized_pnl=", num(b.realized_pnl),
             by_currency.empty() ? "" : " cash by currency:", by_currency);
}

std::string position_text(const PositionData& p) {
  return fmt("position ", p.security.code, " ", p.direction, " ", p.quantity, " @ ",
             num(p.holding_price));
}

std::string seconds_since(Clock::time_point start) {
  // Integer division cuts rather than rounds: 1290 ms becomes 12 tenths, printed as 1.2s.
  auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 100;
  return fmt(tenths / 10, ".", tenths % 10, "s");
}

}  // namespace velkor_trader::run
