// velkor-run: the framework's host program. It loads a gateway library (by path, or by the
// gateway's key) and drives it through BaseGateway only, the way a strategy would. Three
// modes: the step loop (market data per step, an optional order, the account), --session
// (a scripted trading session with a summary; exit 0 only when every step worked) and
// --check (construction and one quote per security, with hints for setting up a broker).
#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "velkor_trader/config.h"
#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_loader.h"

namespace velkor_trader {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Printed in two places: by --help on standard output with exit code 0, and by main after a
// rejected command line on standard error with exit code 2.
constexpr std::string_view kUsage =
    "usage: velkor-run --gateway LIBRARY|KEY [--name NAME] [--config FILE]\n"
    "                  [--mode SIMULATE|ONMARKET] [--option NAME=VALUE]... [--order ORDER]\n"
    "                  [--steps N] [--interval-ms MS]            the step loop (default)\n"
    "                  --session [--bars N] [--bar-wait-ms MS] [--trade CODE] [--quantity Q]\n"
    "                            [--order-wait-ms MS] [--quote-wait-ms MS]\n"
    "                  --check [--quote-wait-ms MS]\n"
    "Loads the gateway for the SECURITIES of the configuration (./velkor_trader_config.toml,\n"
    "$VELKOR_TRADER_CONFIG or --config) and drives it through the framework's gateway interface.\n"
    "  --gateway   a library file, or a gateway's key (Ib: libbrokerlink.so, looked up in\n"
    "              $VELKOR_TRADER_GATEWAY_PATH, then beside this program's install or build tree)\n"
    "  step loop   prints quote, order book and latest bar of each security for N steps (one\n"
    "              per TIME_STEP unless --interval-ms is given), then balance and positions\n"
    "  --session   quotes and order books, recent bars, N finished bars (default 2), a limit\n"
    "              order away from the market and its cancellation, a market order and its\n"
    "              deal, balance, positions, close; a summary; exit 0 only if every step worked\n"
    "              (orders of --quantity, default 100, in --trade, default the first security)\n"
    "  --check     construction and one quote per security, for checking a broker set-up\n"
    "  --order     BUY|SELL:QUANTITY:CODE[:PRICE] (a price: a limit order, none: market), or\n"
    "              BUY|SELL:QUANTITY:CODE:MKT, ...:LMT:PRICE, ...:STP:PRICE\n"
    "Order status changes and deals are printed as they arrive.";

// The longest sleep between two looks in wait_until, so order news and awaited conditions are
// noticed about 50 ms late at worst, plus the time the checks take.
constexpr milliseconds kPoll{50};

// Gateways the framework knows by key: the library file and where a build tree puts it.
struct KnownGateway {
  // Compared without regard to case, and also used as the gateway's name when the user gave a key
  // and no --name.
  std::string_view key;
  std::string_view library;
  // Relative to the parent of the program's own directory, see resolve_gateway.
  std::string_view build_dir;
};
// The array's size is deduced from the rows. A new row is enough to make a key resolvable and to
// have it listed in the message about an unknown key.
constexpr std::array kKnownGateways = {
    KnownGateway{"Ib", "libbrokerlink.so", "gateways/ib/brokerlink"},
};

// An order as the command line states it, before its code is matched to a configured security. The
// price stays 0 for a market order.
struct OrderRequest {
  Direction direction = Direction::LONG;
  double quantity = 0;
  std::string code;
  OrderType type = OrderType::MARKET;
  double price = 0;
};

enum class Mode { Steps, Session, Check };

struct Arguments {
  std::string gateway;
  std::string name = "Ib";
  // Tells a name the user typed from the default above. Without it, gateway_name could not let a
  // key supply the name.
  bool name_given = false;
  std::optional<std::filesystem::path> config;
  Mode mode = Mode::Steps;
  int steps = 1;
  // Empty means one step per TIME_STEP of the configuration. It is kept apart from 0, which is a
  // valid interval without a pause.
  std::optional<long long> interval_ms;
  TradeMode trade_mode = TradeMode::SIMULATE;
  Options options;
  std::optional<OrderRequest> order;
  int bars = 2;
  // Empty means a limit derived from the number of bars and TIME_STEP, see finished_bars.
  std::optional<long long> bar_wait_ms;
  // Empty means the first security the gateway holds.
  std::optional<std::string> trade_code;
  double quantity = 100;
  long long order_wait_ms = 10'000;
  long long quote_wait_ms = 5'000;
};

// Derives from ValueError so that main's handler around parse_arguments catches it and answers
// with the usage text and exit code 2.
class UsageError : public ValueError {
 public:
  using ValueError::ValueError;
};

// Accepts the text only as a whole. std::stod stops at the first character it cannot use, so for
// "12x" it returns 12 with used = 2, and the comparison with the size 3 rejects it. The finite
// check turns away "inf" and "nan", which std::stod reads happily.
double to_number(std::string_view text, std::string_view what) {
  try {
    std::size_t used = 0;
    double value = std::stod(std::string(text), &used);
    if (used == text.size() && std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  // Reached from a thrown conversion error as well as from a partial or infinite reading, so the
  // user gets one message naming the flag in each case.
  throw UsageError(fmt(what, " must be a number, got '", text, "'"));
}

// Goes through a double, so "1e3" is accepted as 1000 while "2.5" and "-1" are refused. The limit
// of 1e15 lies below 2^53, the range in which a double holds whole numbers exactly, so the cast
// loses nothing.
long long to_count(std::string_view text, std::string_view what) {
  double value = to_number(text, what);
  if (value < 0 || value != std::floor(value) || value > 1e15) {
    throw UsageError(fmt(what, " must be a whole number, 0 or more, got '", text, "'"));
  }
  return static_cast<long long>(value);
}

// Keeps empty fields: "a::b" gives "a", "" and "b", and a text without the separator gives one
// part. The parts are views into `text`, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    // For the last part `end` is npos and the length becomes a huge number; substr cuts it to what
    // is left of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Adds an item, made of `parts`, to a list written "a, b, c".
template <class... Parts>
void append_listed(std::string& list, const Parts&... parts) {
  // The separator depends on the list being empty, so callers start from an empty string and can
  // later use empty() to ask whether something was added.
  list += fmt(list.empty() ? "" : ", ", parts...);
}

// Works on the parts between colons. "BUY:100:ABC" is a market order, "BUY:100:ABC:9.5" a limit
// order at 9.5, and "SELL:100:ABC:STP:9" a stop order at 9. Whether the code is configured is
// checked later, once a gateway is loaded.
OrderRequest parse_order(std::string_view text) {
  constexpr std::string_view kForm = "BUY|SELL:QUANTITY:CODE[:PRICE|:MKT|:LMT:PRICE|:STP:PRICE]";
  auto parts = split(text, ':');
  // Three parts are the shortest form and five the longest. A further colon, for instance inside a
  // code, makes a sixth part and is refused.
  if (parts.size() < 3 || parts.size() > 5) {
    throw UsageError(fmt("--order wants ", kForm, ", got '", text, "'"));
  }
  OrderRequest order;
  if (parts[0] == "BUY") {
    order.direction = Direction::LONG;
  } else if (parts[0] == "SELL") {
    order.direction = Direction::SHORT;
  } else {
    throw UsageError(fmt("--order side must be BUY or SELL, got '", parts[0], "'"));
  }
  order.quantity = to_number(parts[1], "--order quantity");
  // to_number lets zero and negative values through, so the sign is checked here. The direction
  // comes from BUY or SELL alone.
  if (order.quantity <= 0)
    throw UsageError(fmt("--order quantity must be above 0, got '", parts[1], "'"));
  order.code = parts[2];
  if (order.code.empty()) throw UsageError(fmt("--order names no security, got '", text, "'"));
  // Without a fourth part the defaults of OrderRequest stand: a market order with price 0.
  if (parts.size() == 3) return order;
  const std::string_view type = parts[3];
  if (type == "MKT") {
    // A price after MKT is refused rather than dropped, because the user may have meant a limit
    // order.
    if (parts.size() == 5)
      throw UsageError(fmt("--order: a market order takes no price, got '", text, "'"));
    return order;
  }
  if (type == "LMT" || type == "STP") {
    if (parts.size() != 5)
      throw UsageError(fmt("--order: ", type, " needs a price, got '", text, "'"));
    order.type = type == "LMT" ? OrderType::LIMIT : OrderType::STOP;
    order.price = to_number(parts[4], "--order price");
    return order;
  }
  // The fourth part is none of the three type words here. With a fifth part it must be a mistyped
  // type; without one it can only be the price of the short limit form.
  if (parts.size() == 5) {
    throw UsageError(fmt("--order type must be MKT, LMT or STP, got '", type, "'"));
  }
  order.type = OrderType::LIMIT;
  // Here `type` holds the price text, so a mistyped word in a four-part order ends in the message
  // that the price must be a number.
  order.price = to_number(type, "--order price");
  return order;
}

// An option value reads as integer, number, boolean or else text.
OptionValue parse_option_value(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  try {
    std::size_t used = 0;
    long long integer = std::stoll(std::string(text), &used);
    // Made an int64_t explicitly, so the option's type does not depend on what long long is on the
    // platform.
    if (used == text.size()) return std::int64_t{integer};
    double number = std::stod(std::string(text), &used);
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  return std::string(text);
}

// Fills Arguments from left to right, so a repeated flag replaces its earlier value. Flags of one
// mode are accepted in the others and have no effect there. The gateway must be named; everything
// else has a default.
Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool have_gateway = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    // Takes the argument after the flag and moves `i` onto it, so the loop goes on behind the
    // value. It must run once per flag that has a value: a second call would swallow the next
    // flag. The next argument is taken as it is, even if it begins with dashes.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(fmt(flag, " needs a value"));
      return argv[++i];
    };
    if (flag == "--gateway") {
      args.gateway = value();
      have_gateway = true;
    } else if (flag == "--name") {
      args.name = value();
      args.name_given = true;
    } else if (flag == "--config") {
      args.config = value();
    } else if (flag == "--steps") {
      args.steps = static_cast<int>(to_count(value(), "--steps"));
    } else if (flag == "--interval-ms") {
      args.interval_ms = to_count(value(), "--interval-ms");
    } else if (flag == "--mode") {
      args.trade_mode = parse_trade_mode(value());
    } else if (flag == "--option") {
      auto text = value();
      // The first equals sign splits the text, so the value may contain more of them: "a=b=c" sets
      // a to "b=c". A missing name is refused.
      auto equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        throw UsageError(fmt("--option wants NAME=VALUE, got '", text, "'"));
      }
      args.options.set(std::string(text.substr(0, equals)),
                       parse_option_value(text.substr(equals + 1)));
    } else if (flag == "--order") {
      args.order = parse_order(value());
    } else if (flag == "--session") {
      // The two mode flags write the same field, so the last one given wins.
      args.mode = Mode::Session;
    } else if (flag == "--check") {
      args.mode = Mode::Check;
    } else if (flag == "--bars") {
      args.bars = static_cast<int>(to_count(value(), "--bars"));
    } else if (flag == "--bar-wait-ms") {
      args.bar_wait_ms = to_count(value(), "--bar-wait-ms");
    } else if (flag == "--trade") {
      args.trade_code = std::string(value());
    } else if (flag == "--quantity") {
      args.quantity = to_number(value(), "--quantity");
      if (args.quantity <= 0) throw UsageError("--quantity must be above 0");
    } else if (flag == "--order-wait-ms") {
      args.order_wait_ms = to_count(value(), "--order-wait-ms");
    } else if (flag == "--quote-wait-ms") {
      args.quote_wait_ms = to_count(value(), "--quote-wait-ms");
    } else if (flag == "--help") {
      std::cout << kUsage << "\n";
      // Leaves during parsing, so --help works without --gateway and arguments behind it are not
      // looked at. An error in an argument before it is still reported first.
      std::exit(0);
    } else {
      throw UsageError(fmt("unknown argument '", flag, "'"));
    }
  }
  // Checked after the loop because the flags may come in any order.
  if (!have_gateway) throw UsageError("--gateway is required");
  return args;
}

void say(const std::string& text) {
  console_line("[velkor-run] " + text);
}

// The text of the exception in flight: a framework error's message, anything else with its
// type, so that an error from deep inside a gateway still reads as one clear line.
std::string describe_current_exception() {
  // Rethrows the exception being handled to sort it by type, so this may be called from inside a
  // catch block only; with no exception in flight, `throw;` ends the program. Handlers are tried
  // from the top, so the broad ones must stay at the bottom.
  try {
    throw;
  } catch (const NotImplementedError& e) {
    return fmt("not offered by the gateway: ", e.what());
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    int status = 0;
    // The demangled name comes in memory from malloc, hence std::free as the deleter. On failure
    // the pointer is null and the raw type name is printed instead. A std::runtime_error("x")
    // reads "std::runtime_error: x".
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return fmt(status == 0 && name ? name.get() : typeid(e).name(), ": ", e.what());
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// ---- finding the gateway library ------------------------------------------------------

bool names_a_file(std::string_view gateway) {
  return gateway.find('/') != std::string_view::npos || gateway.ends_with(".so");
}

// Linux links /proc/self/exe to the running program's file, so this works whatever the working
// directory is. If the link cannot be read the path is empty, and resolve_gateway leaves out the
// places that depend on it.
std::filesystem::path program_dir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown key.
// Case is ignored, so "ib" and "IB" both find "Ib".
const KnownGateway* find_known_gateway(std::string_view key) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& known : kKnownGateways) {
    if (lower(known.key) == lower(key)) return &known;
  }
  return nullptr;
}

// A key names a known gateway; its library is searched in $VELKOR_TRADER_GATEWAY_PATH, in
// the install's gateway folder beside this program, then in the build tree it was built in.
std::filesystem::path resolve_gateway(const std::string& gateway) {
  // A path goes back as given, without a look at the disk; a missing file shows when the library
  // is loaded.
  if (names_a_file(gateway)) return gateway;
  const auto* known = find_known_gateway(gateway);
  if (known == nullptr) {
    std::string keys;
    for (const auto& k : kKnownGateways) append_listed(keys, k.key);
    throw LookupError(fmt("Unknown gateway key '", gateway, "' (known: ", keys,
                          "); give the library's file instead"));
  }
  std::vector<std::filesystem::path> places;
  // An unset and an empty variable are treated alike. Its directories come first, so they take
  // precedence over an installed library.
  if (const char* path = std::getenv("VELKOR_TRADER_GATEWAY_PATH"); path && *path) {
    for (auto dir : split(path, ':')) {
      // Empty entries, as in "a::b", are skipped; an empty path would otherwise mean the working
      // directory.
      if (!dir.empty()) places.emplace_back(dir);
    }
  }
  if (auto dir = program_dir(); !dir.empty()) {
    // For a program in /opt/v/bin, `dir` is /opt/v/bin and its parent /opt/v, so this place is
    // /opt/v/lib/velkor_trader/gateways and the next one /opt/v/gateways/ib/brokerlink.
    places.push_back(dir.parent_path() / "lib/velkor_trader/gateways");
    places.push_back(dir.parent_path() / known->build_dir);
  }
  std::string searched;
  for (const auto& place : places) {
    auto file = place / known->library;
    std::error_code error;
    // The first hit ends the search. The form with an error code returns false for a directory
    // that is absent or unreadable, so one bad place does not stop the others from being tried.
    if (std::filesystem::is_regular_file(file, error)) return file;
    append_listed(searched, place.string());
  }
  throw LookupError(fmt("Gateway ", known->key, ": ", known->library, " not found in ",
                        searched.empty() ? std::string("(no place to look)") : searched));
}

// ---- compact record texts for the session ----------------------------------------------

// A whole number in full ("1000000", where the shortest form is "1e+06"), else shortest.
std::string num(double value) {
  if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::floor(value)) {
    return fmt(static_cast<long long>(value));
  }
  return format_double(value);
}

// The reverse of parse_order's mapping: LONG is a buy and SHORT a sell.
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
  // A market order's price field carries no meaning, so it is left out rather than shown as 0.
  std::string price = o.order_type == OrderType::MARKET ? std::string() : fmt(" @ ", num(o.price));
  return fmt(side(o.direction), " ", o.order_type, " ", num(o.quantity), " ", o.security.code,
             price);
}

// "FILLED filled 200/200 avg 6.57"
std::string status_text(const Order& o) {
  // Without a fill there is no average price to show, so that part appears once something has been
  // filled.
  return fmt(o.status, " filled ", o.filled_quantity, "/", num(o.quantity),
             o.filled_quantity > 0 ? fmt(" avg ", num(o.filled_avg_price)) : "");
}

std::string deal_text(const Deal& d) {
  return fmt("deal ", d.dealid, " order ", d.orderid, ": ", side(d.direction), " ",
             d.filled_quantity, " ", d.security.code, " @ ", num(d.filled_avg_price), " at ",
             d.updated_time);
}

std::string balance_text(const AccountBalance& b) {
  std::string by_currency;
  for (const auto& [currency, cash] : b.cash_by_currency) {
    // The leading blank both separates the entries and follows the label, giving " cash by
    // currency: EUR=2 USD=5". With no entries the label is dropped as well.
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

// Integer arithmetic that cuts rather than rounds: 12387 ms become 123 tenths, printed as "12.3s".
// The steady clock keeps the result right when the system time is changed.
std::string seconds_since(Clock::time_point start) {
  auto tenths = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() / 100;
  return fmt(tenths / 10, ".", tenths % 10, "s");
}

// ---- what the broker reports back -------------------------------------------------------

// Prints each order's status changes and each new deal as they appear in the gateway's
// hand-over maps. The host calls pump() from every wait, on its own thread: the maps and the
// live order records are safe to read while the callback thread writes them.
class Tracker {
 public:
  // Holds a reference, so the gateway must outlive its tracker.
  explicit Tracker(BaseGateway& gateway) : gateway_(gateway) {}

  // Takes one snapshot, prints it and keeps it as the baseline, so pump reports only what changes
  // afterwards.
  void track(Live<Order> order) {
    auto now = order.get();
    say(fmt("order ", now.orderid, " ", order_text(now), ": ", status_text(now)));
    orders_.push_back({order, now.status, now.filled_quantity});
  }

  // The record as the gateway holds it now: the one under its id, else the caller's handle.
  Order current(const Live<Order>& order) const {
    // A missing id and an id the map does not hold both fall through to the caller's own handle,
    // so the caller gets an order either way.
    auto id = order.get().orderid;
    if (!id.empty()) {
      if (auto held = gateway_.orders.try_get(id)) return held->get();
    }
    return order.get();
  }

  void pump() {
    for (auto& tracked : orders_) {
      auto now = current(tracked.order);
      // The filled quantity is compared too, so a further partial fill under an unchanged status
      // is still printed. Changes that happen between two pumps are reported as one, with the
      // latest values.
      if (now.status == tracked.status && now.filled_quantity == tracked.filled) continue;
      tracked.status = now.status;
      tracked.filled = now.filled_quantity;
      say(fmt("order ", now.orderid, " ", status_text(now)));
    }
    for (const auto& key : gateway_.deals.keys()) {
      // insert tells whether the key is new, which makes each key be handled once however often
      // pump runs. A record that changes later under the same key is not printed or stored again.
      if (!deals_seen_.insert(key).second) continue;
      // Keys and values are read in separate calls, so an entry that is gone by now is passed
      // over.
      if (auto deal = gateway_.deals.try_get(key)) {
        say(deal_text(*deal));
        deals_.push_back(*deal);
      }
    }
  }

  // Deals of one framework order id so far.
  std::vector<Deal> deals_of(const std::string& orderid) const {
    // Searches the copies that pump has collected, so a deal counts here only after the pump that
    // found it. The order is that in which pump stored them.
    std::vector<Deal> found;
    for (const auto& deal : deals_) {
      if (deal.orderid == orderid) found.push_back(deal);
    }
    return found;
  }

  std::size_t deal_count() const { return deals_.size(); }
  std::size_t order_count() const { return orders_.size(); }
  std::size_t count_status(OrderStatus status) const {
    // Counts the statuses last seen by pump, not the live ones, so a pump must precede the count
    // for recent changes to show.
    return static_cast<std::size_t>(std::count_if(
        orders_.begin(), orders_.end(), [&](const auto& t) { return t.status == status; }));
  }

 private:
  // An order with the status and filled quantity last printed for it; pump compares the live
  // record against these two.
  struct Tracked {
    Live<Order> order;
    OrderStatus status;
    Quantity filled;
  };
  BaseGateway& gateway_;
  std::vector<Tracked> orders_;
  // Keys of the gateway's deals map that have been handled, while deals_ below holds the copies
  // themselves.
  std::set<std::string> deals_seen_;
  std::vector<Deal> deals_;
};

// Waits until `done` holds, reporting broker news meanwhile; false when `timeout` ran out.
bool wait_until(Tracker& tracker, milliseconds timeout, const std::function<bool()>& done) {
  const auto until = Clock::now() + timeout;
  while (true) {
    tracker.pump();
    if (done()) return true;
    if (Clock::now() >= until) return false;
    // The last sleep is cut to the time left: with 120 ms the sleeps are about 50, 50 and 20 ms. A
    // remainder that has turned negative meanwhile returns at once. The type is spelled out
    // because the two durations have different units.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, until - Clock::now()));
  }
}

// ---- the session's steps and their outcome -----------------------------------------------

enum class Outcome { Worked, TimedOut, Failed, NotOffered };

// The texts are padded to eleven characters so that the step names line up in the summary. FAILED
// is returned behind the switch, which gives the function a result on every path.
std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Worked:
      return "ok         ";
    case Outcome::TimedOut:
      return "TIMED OUT  ";
    case Outcome::NotOffered:
      return "NOT OFFERED";
    case Outcome::Failed:
      break;
  }
  return "FAILED     ";
}

// A step's body leaves `name` empty, and Report::step puts it in; a result handed to Report::add
// must bring its own.
struct StepResult {
  std::string name;
  Outcome outcome;
  std::string detail;
};

class Report {
 public:
  // Runs one step: `body` returns its outcome and a detail; an error ends the step only.
  void step(const std::string& name, const std::function<StepResult()>& body) {
    // The heading is printed before the body runs, so the lines the body prints stand below it and
    // a long wait shows which step it belongs to.
    say(fmt("== ", name));
    StepResult result;
    try {
      result = body();
    } catch (const NotImplementedError& e) {
      // Kept apart from a failure so that the summary tells a missing feature from a broken one.
      // It still counts as not worked for the exit code.
      result = {name, Outcome::NotOffered, fmt("the gateway does not offer ", e.what())};
    } catch (const TimeoutError& e) {
      result = {name, Outcome::TimedOut, e.what()};
    } catch (...) {
      result = {name, Outcome::Failed, describe_current_exception()};
    }
    // Bodies build their results with worked, timed_out or failed, which leave the name blank.
    result.name = name;
    // Problems are printed at once, next to the step's own output; the detail of a step that
    // worked waits for the summary.
    if (result.outcome != Outcome::Worked) say(fmt(name, ": ", result.detail));
    results_.push_back(std::move(result));
  }

  // For an outcome known without running a body. It shows up in the summary only, since nothing is
  // printed here.
  void add(StepResult result) { results_.push_back(std::move(result)); }

  // True for an empty list, but the session records its construction step before it asks.
  bool all_worked() const {
    return std::all_of(results_.begin(), results_.end(),
                       [](const auto& r) { return r.outcome == Outcome::Worked; });
  }

  // The tracker is null when no gateway could be constructed; the line with order and deal counts
  // is then left out. The counts come from the tracker's own records, so this works after the
  // gateway was closed.
  void print_summary(const Tracker* tracker) const {
    auto worked = std::count_if(results_.begin(), results_.end(),
                                [](const auto& r) { return r.outcome == Outcome::Worked; });
    say(fmt("summary: ", worked, " of ", results_.size(), " steps worked"));
    for (const auto& r : results_)
      say(fmt("  ", outcome_text(r.outcome), " ", r.name, ": ", r.detail));
    if (tracker != nullptr) {
      say(fmt("  orders=", tracker->order_count(),
              " filled=", tracker->count_status(OrderStatus::FILLED), " cancelled=",
              tracker->count_status(OrderStatus::CANCELLED), " deals=", tracker->deal_count()));
    }
  }

 private:
  std::vector<StepResult> results_;
};

StepResult worked(std::string detail) {
  return {"", Outcome::Worked, std::move(detail)};
}
StepResult timed_out(std::string detail) {
  return {"", Outcome::TimedOut, std::move(detail)};
}
StepResult failed(std::string detail) {
  return {"", Outcome::Failed, std::move(detail)};
}

// ---- shared set-up -------------------------------------------------------------------------

struct Host {
  VelkorTraderConfig config;
  std::filesystem::path library;
};

// Runs before any mode. What it throws reaches main and becomes one error line with exit code 1,
// without a session summary or connection hints.
Host prepare(const Arguments& args) {
  Host host;
  host.config = load_config(args.config.value_or(default_config_path()));
  // The gateway reads the same process-wide configuration.
  set_velkor_trader_config(host.config);
  // Refused early because a run without securities has nothing to ask for, and the session takes
  // the first one as its default for trading.
  if (host.config.SECURITIES.empty()) {
    throw LookupError(fmt("Configuration ", host.config.source.string(), " lists no SECURITIES"));
  }
  // Resolved here and not in construct, so that a missing library is not taken for a failed broker
  // connection by --check or --session.
  host.library = resolve_gateway(args.gateway);
  return host;
}

// A typed --name comes first. A library file gets the default name, since its path says nothing
// about the gateway's name. A key gives the table's spelling, so "ib" becomes "Ib".
std::string gateway_name(const Arguments& args) {
  if (args.name_given || names_a_file(args.gateway)) return args.name;
  const auto* known = find_known_gateway(args.gateway);
  return known ? std::string(known->key) : args.name;
}

// Loads the library and creates the gateway; errors pass through to the mode, since each handles
// them in its own way.
LoadedGateway construct(const Arguments& args, const Host& host) {
  GatewayArgs gateway_args;
  gateway_args.securities = host.config.SECURITIES;
  gateway_args.gateway_name = gateway_name(args);
  gateway_args.options = args.options;
  auto gateway = load_gateway(host.library, gateway_args);
  say(fmt("loaded gateway=", gateway->gateway_name, " securities=", gateway->securities.size(),
          " library=", host.library.string()));
  // Set before the gateway is handed out, so the host sends no order under a mode the user did not
  // choose.
  gateway->set_trade_mode(args.trade_mode);
  return gateway;
}

// Joins the resolved security with the request. Fields of Order not named here keep their
// defaults.
Order make_order(const Security& security, const OrderRequest& request) {
  return Order{.security = security,
               .direction = request.direction,
               .order_type = request.type,
               .quantity = request.quantity,
               .price = request.price};
}

// Asks `get` until it has a value or `timeout` ran out: a quote or book arrives some time
// after the subscription.
template <class Get>
auto wait_for_value(Tracker& tracker, milliseconds timeout, const Get& get) {
  // Has the optional type that `get` returns and starts empty, which is also what the caller
  // receives after a timeout.
  decltype(get()) value;
  // The condition stores each answer and tests it in one go, so the value that ended the wait is
  // the one returned. An exception from `get` leaves the wait and reaches the caller.
  wait_until(tracker, timeout, [&] { return (value = get()).has_value(); });
  return value;
}

std::optional<Quote> wait_for_quote(BaseGateway& gateway, Tracker& tracker,
                                    const Security& security, milliseconds timeout) {
  return wait_for_value(tracker, timeout, [&] { return gateway.get_quote(security); });
}

std::optional<OrderBook> wait_for_book(BaseGateway& gateway, Tracker& tracker,
                                       const Security& security, milliseconds timeout) {
  return wait_for_value(tracker, timeout, [&] { return gateway.get_orderbook(security); });
}

// States in which the host waits no longer. Any other status, a partial fill included, counts as
// still open.
bool is_final(OrderStatus status) {
  return status == OrderStatus::FILLED || status == OrderStatus::CANCELLED ||
         status == OrderStatus::FAILED;
}

// ---- the step loop -----------------------------------------------------------------------

// Runs one framework call; an error of the gateway is printed and the run goes on.
void attempt(std::string_view operation, const std::function<void()>& call) {
  // Errors stop here and do not affect the exit code of the step loop, so one failing call does
  // not hide what the following ones print.
  try {
    call();
  } catch (const NotImplementedError&) {
    say(fmt(operation, " is not offered by the gateway"));
  } catch (...) {
    say(fmt(operation, " failed: ", describe_current_exception()));
  }
}

int run_steps(const Arguments& args, const Host& host) {
  auto gateway = construct(args, host);
  // Declared after the gateway, so it is destroyed first and its reference stays valid to the end.
  Tracker tracker(*gateway);
  std::optional<Live<Order>> order;
  if (args.order) {
    auto security = gateway->get_security(args.order->code);
    // Thrown outside attempt on purpose: a code that is not configured ends the run with exit code
    // 1, whereas a failing place_order is printed and the steps go on.
    if (!security)
      throw ValueError(fmt("--order names no configured security: ", args.order->code));
    attempt("place_order", [&] {
      auto placed = make_live(make_order(*security, *args.order));
      auto orderid = gateway->place_order(placed);
      // Set only after place_order has returned, so an order that was refused with an exception is
      // neither tracked nor printed in the steps.
      order = placed;
      say(fmt("place_order orderid=", orderid));
      tracker.track(placed);
    });
  }

  auto interval = milliseconds(args.interval_ms.value_or(host.config.TIME_STEP));
  for (int step = 1; step <= args.steps; ++step) {
    // A condition that is never true turns the wait into a full pause that still prints order
    // news. The first step starts at once, so three steps have two pauses.
    if (step > 1) wait_until(tracker, interval, [] { return false; });
    for (const auto& security : gateway->securities) {
      attempt("get_quote", [&] {
        auto quote = gateway->get_quote(security);
        say(quote ? fmt("step=", step, " ", *quote)
                  : fmt("step=", step, " no quote for ", security));
      });
      attempt("get_orderbook", [&] {
        auto book = gateway->get_orderbook(security);
        say(book ? fmt("step=", step, " ", *book)
                 : fmt("step=", step, " no order book for ", security));
      });
      attempt("get_recent_bar",
              [&] { say(fmt("step=", step, " ", gateway->get_recent_bar(security))); });
    }
    // Prints the whole record at each step, while the pump after it prints a line only for a
    // change.
    if (order) say(fmt("step=", step, " ", tracker.current(*order)));
    tracker.pump();
  }

  attempt("get_broker_balance", [&] {
    auto balance = gateway->get_broker_balance();
    say(balance ? fmt(balance->get()) : std::string("no balance"));
  });
  attempt("get_all_broker_positions", [&] {
    auto positions = gateway->get_all_broker_positions();
    // An empty optional means that no answer is there, which differs from an empty list, printed
    // as "positions=0". The return leaves the lambda, not run_steps.
    if (!positions) return say("no positions");
    auto list = positions->get();
    say(fmt("positions=", list.size()));
    for (const auto& position : list) say(fmt(position));
  });
  // A last look for news that came in during the account queries, before the gateway is closed.
  tracker.pump();
  gateway->close();
  say("closed");
  return 0;
}

// ---- --check ------------------------------------------------------------------------------

void print_connection_hints(const Arguments& args, const Host& host) {
  // The gateway's own section, or the one section there is when its name differs.
  auto settings =
      host.config.gateway(gateway_name(args))
          .value_or(host.config.GATEWAYS.size() == 1 ? host.config.GATEWAYS.begin()->second
                                                     : Options{});
  // With no matching section and not exactly one to fall back on, `settings` is empty, and the
  // hints show "?" in place of the values.
  auto host_name = settings.find_text("host").value_or("?");
  auto port = settings.find_int("port");
  auto client_id = settings.find_int("clientid");
  say(fmt("hint: is TWS or IB Gateway running and listening on ", host_name, ":",
          port ? fmt(*port) : std::string("?"),
          "? API ports: 7497 paper TWS, 7496 live TWS, 4002 paper IB Gateway, 4001 live IB "
          "Gateway"));
  say("hint: in TWS (Global Configuration) or IB Gateway (Configure > Settings), API > "
      "Settings: tick \"Enable ActiveX and "
      "Socket Clients\", set the socket port, and add this machine's address to the trusted "
      "IPs (127.0.0.1 when both run here)");
  say(fmt("hint: clientid ", client_id ? fmt(*client_id) : std::string("?"),
          " must not be in use by another API client; untick \"Read-Only API\" to place "
          "orders"));
}

// Constructs the gateway, then waits for one quote per security. Exit code 0 needs a quote for
// each of them; a failed construction and a missing quote both give 1, with different hints.
int run_check(const Arguments& args, const Host& host) {
  const auto started = Clock::now();
  // Declared outside the try block so that it stays alive for the quotes that follow.
  LoadedGateway gateway;
  try {
    gateway = construct(args, host);
  } catch (...) {
    say(fmt("check failed: the gateway could not be constructed: ", describe_current_exception()));
    print_connection_hints(args, host);
    return 1;
  }
  say(fmt("connected and subscribed in ", seconds_since(started)));
  Tracker tracker(*gateway);
  std::string missing;
  for (const auto& security : gateway->securities) {
    std::optional<Quote> quote;
    try {
      // Each security has its own full wait. With three that stay silent and the default of 5000
      // ms the check takes about 15 seconds.
      quote = wait_for_quote(*gateway, tracker, security, milliseconds(args.quote_wait_ms));
    } catch (...) {
      // An error leaves `quote` empty, so the security is listed as missing below and the others
      // are still checked.
      say(fmt(security.code, ": get_quote failed: ", describe_current_exception()));
    }
    if (quote) {
      say(quote_text(*quote));
    } else {
      append_listed(missing, security.code);
    }
  }
  // Closed before the verdict, on both outcomes. The gateway object itself still exists, so its
  // list of securities can be counted afterwards.
  gateway->close();
  say("closed");
  if (missing.empty()) {
    const auto count = gateway->securities.size();
    say(fmt("check passed: ", count, count == 1 ? " security" : " securities", " quoted"));
    return 0;
  }
  say(fmt("check failed: no quote within ", args.quote_wait_ms, " ms for ", missing));
  say("hint: the account needs a market-data subscription for each exchange (or delayed "
      "data enabled), and the market must be open or the instrument quoted around the clock");
  return 1;
}

// ---- --session -----------------------------------------------------------------------------

// A limit price well away from the market, so the order rests: 10% under the bid for a buy.
// Three significant digits; the gateway snaps it to the contract's tick.
double resting_price(const Quote& quote) {
  // The bid may be absent, for instance with an empty book; the last price then stands in for it.
  const double reference = quote.bid_price > 0 ? quote.bid_price : quote.last_price;
  const double away = reference * 0.9;
  // Must come before the logarithm, which has no value for zero or less. The caller treats such a
  // result as having no price.
  if (away <= 0) return away;
  // Scales so that three digits stand before the decimal point. A bid of 6.57 gives 5.913, scale
  // 100, rounded 591, so 5.91. A bid of 187.35 gives 168.615, scale 1, so 169. Rounding moves the
  // price by half a percent at most, so it stays well under the reference.
  const double scale = std::pow(10.0, 2 - std::floor(std::log10(away)));
  return std::round(away * scale) / scale;
}

// Runs its steps in a fixed order because later ones use what earlier ones stored: both built-in
// orders need a quote from quotes_, and the count of finished bars starts from last_bar_. A failed
// step is recorded and the session goes on, except after a failed construction.
class Session {
 public:
  Session(const Arguments& args, const Host& host) : args_(args), host_(host) {}

  int run() {
    const auto started = Clock::now();
    report_.step("construction", [&] {
      // If this throws, gateway_ stays null, which is what the test after the step looks at.
      gateway_ = construct(args_, host_);
      tracker_ = std::make_unique<Tracker>(*gateway_);
      return worked(fmt(gateway_->securities.size(), " securities in ", seconds_since(started)));
    });
    if (!gateway_) {
      print_connection_hints(args_, host_);
      report_.print_summary(nullptr);
      return 1;
    }
    report_.step("quotes", [&] { return quotes(); });
    report_.step("order books", [&] { return order_books(); });
    report_.step("recent minute bars", [&] { return recent_bars(); });
    report_.step("finished minute bars", [&] { return finished_bars(); });
    // Empty only when --trade names an unknown code, because the default is the first security.
    // The message below can therefore read trade_code without testing it. One failed row then
    // replaces the two order steps.
    auto trade = trade_security();
    if (!trade) {
      report_.add({"orders", Outcome::Failed,
                   fmt("--trade names no configured security: ", *args_.trade_code)});
    } else {
      report_.step("limit order placed and cancelled", [&] { return resting_order(*trade); });
      report_.step("market order filled with a deal", [&] { return market_order(*trade); });
    }
    if (args_.order) report_.step("--order", [&] { return user_order(*args_.order); });
    report_.step("balance", [&] { return balance(); });
    report_.step("positions", [&] { return positions(); });
    report_.step("close", [&] {
      // The last pump brings the stored statuses and deals up to date; the summary counts those
      // and no longer asks the gateway.
      tracker_->pump();
      gateway_->close();
      return worked(fmt("session took ", seconds_since(started)));
    });
    say("closed");
    report_.print_summary(tracker_.get());
    return report_.all_worked() ? 0 : 1;
  }

 private:
  milliseconds order_wait() const { return milliseconds(args_.order_wait_ms); }

  std::optional<Security> trade_security() const {
    if (!args_.trade_code) return gateway_->securities.front();
    return gateway_->get_security(*args_.trade_code);
  }

  StepResult quotes() {
    std::string missing;
    for (const auto& security : gateway_->securities) {
      auto quote =
          wait_for_quote(*gateway_, *tracker_, security, milliseconds(args_.quote_wait_ms));
      if (!quote) {
        append_listed(missing, security.code);
        // Goes on with the remaining securities so that the result lists all that are missing, not
        // just the first.
        continue;
      }
      // Stored for the order steps. A security without an entry here gets no order from them.
      quotes_[security.code] = *quote;
      say(quote_text(*quote));
    }
    if (missing.empty()) return worked(fmt(gateway_->securities.size(), " quoted"));
    return timed_out(fmt("no quote for ", missing, " within ", args_.quote_wait_ms, " ms"));
  }

  StepResult order_books() {
    std::string missing;
    for (const auto& security : gateway_->securities) {
      auto book = wait_for_book(*gateway_, *tracker_, security, milliseconds(args_.quote_wait_ms));
      if (!book) {
        append_listed(missing, security.code);
        continue;
      }
      say(book_text(*book));
    }
    if (missing.empty()) return worked(fmt(gateway_->securities.size(), " books"));
    return timed_out(fmt("no order book for ", missing, " within ", args_.quote_wait_ms, " ms"));
  }

  // Takes the bars that are there, without waiting, and notes the newest one's time as the
  // starting point for finished_bars.
  StepResult recent_bars() {
    std::string counts;
    bool all = true;
    for (const auto& security : gateway_->securities) {
      auto bars = gateway_->get_recent_bars(security);
      say(fmt(security.code, " ", bars.size(), " recent bars",
              bars.empty() ? std::string() : fmt(", from ", bars.front().datetime)));
      // Starts at most three bars before the end. With two bars it starts at the first one, and
      // with none the loop does not run.
      for (auto it = bars.end() - std::min<std::ptrdiff_t>(3, std::ssize(bars)); it != bars.end();
           ++it) {
        say(fmt(security.code, " bar ", bar_text(*it)));
      }
      // Without bars the entry is an empty optional, and finished_bars then counts each bar that
      // appears.
      last_bar_[security.code] = bars.empty() ? std::nullopt : std::optional(bars.back().datetime);
      append_listed(counts, security.code, " ", bars.size());
      all = all && !bars.empty();
    }
    return all ? worked(counts) : failed(fmt("a security has no bars: ", counts));
  }

  // Waits for `bars` bars newer than the newest one at the start, for every security.
  StepResult finished_bars() {
    const int wanted = args_.bars;
    // The default leaves two steps more than the bars need: two bars at a TIME_STEP of 60000 ms
    // give (2 + 2) * 60000 ms, so four minutes.
    const auto timeout =
        milliseconds(args_.bar_wait_ms.value_or((wanted + 2) * host_.config.TIME_STEP));
    say(fmt("waiting up to ", timeout.count() / 1000.0, "s for ", wanted,
            " finished bars of each security"));
    std::map<std::string, int> seen;
    const auto started = Clock::now();
    // A progress line every 5 seconds, fewer on a long wait (minute bars of a real market).
    const auto every = std::max<Clock::duration>(std::chrono::seconds(5), timeout / 12);
    // The spacing is the larger of 5 seconds and a twelfth of the wait, so a wait of 240 seconds
    // reports every 20 seconds and one of 60 seconds or less every 5.
    auto next_progress = started + every;
    auto progress = [&] {
      std::string text;
      for (const auto& security : gateway_->securities) {
        append_listed(text, security.code, " ", seen[security.code], "/", wanted);
      }
      return text;
    };
    // The condition does the counting itself: each poll goes through the recent bars, prints the
    // new ones and moves the marks forward. With zero bars wanted it holds at the first look.
    bool done = wait_until(*tracker_, timeout, [&] {
      bool all = true;
      for (const auto& security : gateway_->securities) {
        // A reference, so the assignment below updates the map. If the step before failed early
        // and left no entry, one is created empty and all bars found count as new.
        auto& last = last_bar_[security.code];
        for (const auto& bar : gateway_->get_recent_bars(security)) {
          // Relies on the bars running from oldest to newest: the mark moves along with the loop,
          // so an older bar behind a newer one would be skipped. It also keeps a bar from being
          // counted at two polls.
          if (last && bar.datetime <= *last) continue;
          last = bar.datetime;
          ++seen[security.code];
          say(fmt(security.code, " finished bar ", seen[security.code], "/", wanted, " ",
                  bar_text(bar), " (", seconds_since(started), ")"));
        }
        // Securities that are ahead keep counting while others lag, so a progress text such as
        // "3/2" is possible.
        all = all && seen[security.code] >= wanted;
      }
      if (!all && Clock::now() >= next_progress) {
        say(fmt("waiting for finished bars: ", progress(), " (", seconds_since(started), ")"));
        // Advances from the planned time, not from now, so small delays of the polls do not add
        // up.
        next_progress += every;
      }
      return all;
    });
    if (done) return worked(fmt(progress(), " in ", seconds_since(started)));
    return timed_out(fmt(progress(), " after ", seconds_since(started)));
  }

  // Places an order and starts tracking it; the live record as the gateway holds it.
  Live<Order> place(const Order& request) {
    say(fmt("place_order ", order_text(request)));
    auto order = make_live(request);
    gateway_->place_order(order);
    // Tracked after place_order has returned. If that call throws, the step ends with the error
    // and the order is missing from the summary's count.
    tracker_->track(order);
    return order;
  }

  // Waits for the broker's first word on an order: any status past the gateway's own.
  bool await_broker_status(const Live<Order>& order) {
    // A status such as FAILED ends the wait as well, so a true result means that there was an
    // answer, not that the order was accepted. Callers look at the status next.
    return wait_until(*tracker_, order_wait(), [&] {
      auto status = tracker_->current(order).status;
      return status != OrderStatus::UNKNOWN && status != OrderStatus::SUBMITTING;
    });
  }

  StepResult resting_order(const Security& security) {
    auto quote = quotes_.find(security.code);
    // Ends the step before anything is sent, since the price is derived from the quote.
    if (quote == quotes_.end()) return failed(fmt("no quote for ", security.code, " to price it"));
    const double price = resting_price(quote->second);
    if (price <= 0) return failed(fmt("no price to rest away from: ", quote_text(quote->second)));
    auto order = place(make_order(security, {.direction = Direction::LONG,
                                             .quantity = args_.quantity,
                                             .code = security.code,
                                             .type = OrderType::LIMIT,
                                             .price = price}));
    // Reads the live record at each call, so two calls in a row may differ while the broker is
    // reporting.
    auto status = [&] { return tracker_->current(order).status; };
    if (!await_broker_status(order)) {
      return timed_out(fmt("no status for the limit order within ", args_.order_wait_ms, " ms"));
    }
    // A filled or rejected order leaves nothing to cancel, and the step is meant to show the
    // cancellation.
    if (is_final(status()))
      return failed(fmt("the limit order ended ", status(), " before the cancel"));
    const auto orderid = tracker_->current(order).orderid;
    say(fmt("cancel_order ", orderid));
    gateway_->cancel_order(orderid);
    // Waits for an end of any kind, because a fill may overtake the cancel. The check after it
    // accepts CANCELLED alone.
    if (!wait_until(*tracker_, order_wait(), [&] { return is_final(status()); })) {
      return timed_out(fmt("order ", orderid, " still ", status(), " after the cancel"));
    }
    if (status() != OrderStatus::CANCELLED)
      return failed(fmt("order ", orderid, " ended ", status()));
    return worked(fmt("order ", orderid, " ", order_text(tracker_->current(order)), " cancelled"));
  }

  // Filled in full, with a deal for the whole quantity (a deal carries the order's
  // cumulative fill).
  bool filled_with_deal(const Live<Order>& order) const {
    auto now = tracker_->current(order);
    // The status by itself is not enough: order and deal arrive as separate records, and the deal
    // may come later.
    if (now.status != OrderStatus::FILLED) return false;
    auto deals = tracker_->deals_of(now.orderid);
    return std::any_of(deals.begin(), deals.end(), [&](const Deal& d) {
      // One deal must reach the quantity; deals are not added up. For an order of 100 with deals
      // showing 40 and then 100, the second one satisfies this, while a sum would give 140.
      return static_cast<double>(d.filled_quantity) >= now.quantity;
    });
  }

  // Waits for a market order's fill and deal; an order that ends otherwise fails at once.
  StepResult await_fill(const Live<Order>& order) {
    const bool filled = wait_until(*tracker_, order_wait(), [&] {
      auto status = tracker_->current(order).status;
      // An order that is FILLED but has no matching deal yet keeps waiting, up to the timeout.
      // Other final statuses end the wait at once.
      return filled_with_deal(order) || (is_final(status) && status != OrderStatus::FILLED);
    });
    auto now = tracker_->current(order);
    const auto deals = tracker_->deals_of(now.orderid).size();
    // Here `filled` means that the wait ended before the timeout, for either reason, so the status
    // is needed to tell a fill from a rejection or cancellation.
    if (filled && now.status == OrderStatus::FILLED) {
      return worked(fmt("order ", now.orderid, " filled ", now.filled_quantity, " @ ",
                        num(now.filled_avg_price), ", deals: ", deals));
    }
    auto text = fmt("order ", now.orderid, " ", status_text(now), ", deals: ", deals);
    if (filled) return failed(text);
    // Also the result for an order that was filled but whose deal did not arrive; the text then
    // shows FILLED together with the number of deals.
    return timed_out(fmt(text, " after ", args_.order_wait_ms, " ms"));
  }

  StepResult market_order(const Security& security) {
    // No quote, no market seen: a market order would fill blind.
    if (!quotes_.contains(security.code)) {
      return failed(fmt("no quote for ", security.code, ", so no market order is sent"));
    }
    // The price is left out and stays 0, as for a market order from the command line.
    return await_fill(place(make_order(security, {.direction = Direction::LONG,
                                                  .quantity = args_.quantity,
                                                  .code = security.code,
                                                  .type = OrderType::MARKET})));
  }

  StepResult user_order(const OrderRequest& request) {
    auto security = gateway_->get_security(request.code);
    if (!security) return failed(fmt("--order names no configured security: ", request.code));
    auto order = place(make_order(*security, request));
    // A market order should fill promptly, so it is held to the same test as the session's own.
    if (request.type == OrderType::MARKET) return await_fill(order);
    // A limit or stop order may rest: a status from the broker is what is asked of it here.
    auto status = [&] { return tracker_->current(order).status; };
    if (!await_broker_status(order)) {
      return timed_out(fmt("order still ", status(), " after ", args_.order_wait_ms, " ms"));
    }
    // A limit or stop order that is already filled counts as worked, so is_final would be too wide
    // a test here.
    if (status() == OrderStatus::FAILED || status() == OrderStatus::CANCELLED) {
      return failed(fmt("order ", tracker_->current(order).orderid, " ended ", status()));
    }
    return worked(fmt("order ", tracker_->current(order).orderid, " ", status()));
  }

  StepResult balance() {
    auto balance = gateway_->get_broker_balance();
    // An empty optional is reported as a timeout, apart from a balance of 0, which is a valid
    // answer.
    if (!balance) return timed_out("no balance from the broker");
    say(balance_text(balance->get()));
    return worked(fmt("cash ", num(balance->get().cash)));
  }

  StepResult positions() {
    auto positions = gateway_->get_all_broker_positions();
    if (!positions) return timed_out("no positions from the broker");
    // An empty list is a good answer: the step works with "0 held".
    auto list = positions->get();
    for (const auto& position : list) say(position_text(position));
    return worked(fmt(list.size(), " held"));
  }

  // References to objects of the caller; both must outlive the session, as they do in run.
  const Arguments& args_;
  const Host& host_;
  Report report_;
  LoadedGateway gateway_;
  // Stands after gateway_ because members are destroyed in reverse order, so the tracker goes
  // before the gateway it refers to.
  std::unique_ptr<Tracker> tracker_;
  std::map<std::string, Quote> quotes_;
  // The time of the newest bar seen for a security's code, empty while none has been seen.
  // recent_bars sets it and finished_bars moves it on.
  std::map<std::string, std::optional<DateTime>> last_bar_;
};

// Keeps `host` alive for the whole mode, since the session holds a reference to it.
int run(const Arguments& args) {
  auto host = prepare(args);
  switch (args.mode) {
    case Mode::Session:
      return Session(args, host).run();
    case Mode::Check:
      return run_check(args, host);
    case Mode::Steps:
      break;
  }
  return run_steps(args, host);
}

}  // namespace
}  // namespace velkor_trader

// Errors are handled in two stages. A command line that cannot be read gives the usage text and
// exit code 2; an error while running gives one line and exit code 1, even if it is a ValueError,
// such as an --order code that is not configured.
int main(int argc, char** argv) {
  using namespace velkor_trader;
  Arguments args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const ValueError& e) {
    std::cerr << "velkor-run: " << e.what() << "\n";
    std::cerr << kUsage << "\n";
    return 2;
  }
  try {
    return run(args);
  } catch (...) {
    say(fmt("error: ", describe_current_exception()));
    return 1;
  }
}
