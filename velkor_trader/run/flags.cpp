/*
 * Turns the command line into a checked Arguments value, or throws UsageError. CLI11 splits the
 * line and runs the validators; these throw UsageError themselves, which passes the handler for
 * CLI11's own errors and keeps its wording. Flags whose absence matters are first read into locals
 * and copied into the optional fields once parsing has succeeded. Order and option texts are taken
 * apart last, by parse_order and add_option_setting. Nothing here loads a configuration or a
 * gateway, so a failure leaves nothing to undo.
 */
#include "velkor_trader/run/flags.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <vector>

#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

// The defaults and mode rules told here are plain text, tied to the code by nothing: a change to
// the defaults in Arguments or to the exclusions in parse_arguments has to be repeated here. Lines
// are broken by hand.
constexpr std::string_view kDescription =
    "Loads the gateway for the SECURITIES of the configuration (./velkor_trader_config.toml,\n"
    "$VELKOR_TRADER_CONFIG or --config) and drives it through the framework's gateway "
    "interface.\n"
    "Three modes:\n"
    "  step loop   (default) prints quote, order book and latest bar of each security for N\n"
    "              steps (one per TIME_STEP unless --interval-ms is given), then balance and\n"
    "              positions\n"
    "  --session   quotes and order books, recent bars, N finished bars (default 2), a limit\n"
    "              order away from the market and its cancellation, a market order and its\n"
    "              deal, balance, positions, close; a summary\n"
    "  --check     construction and one quote per security, for checking a broker set-up";

constexpr std::string_view kFooter =
    "--order: BUY|SELL:QUANTITY:CODE[:PRICE] (a price: a limit order, none: market), or\n"
    "         BUY|SELL:QUANTITY:CODE:MKT, ...:LMT:PRICE, ...:STP:PRICE\n"
    "Order status changes and deals are printed as they arrive. Every mode ends with a\n"
    "summary naming the orders still working at the broker. SIGINT, SIGTERM or SIGHUP (the\n"
    "terminal closed) ends the run early: the gateway is closed and the summary printed (a\n"
    "second one ends it at once).\n"
    "Exit status: 0 when everything asked for worked; 1 when something failed (an order\n"
    "refused or failed, the broker connection lost, a step of --session, a --check); 2 for\n"
    "bad use; 128+N after signal N.";

// 24 × 3600 × 1000 milliseconds, the upper limit of every flag that takes milliseconds.
constexpr long long kDayMs = 86'400'000;

double to_number(std::string_view text, std::string_view what) {
  try {
    std::size_t used = 0;
    double value = std::stod(std::string(text), &used);
    // std::stod stops at the first character it cannot use, so "12abc" gives 12 with used = 2 of 5
    // and is refused. Infinity and NaN are refused too, which lets callers compare the result
    // without a NaN case.
    if (used == text.size() && std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  // Outside the try, so text that std::stod throws on (no number, or out of range) and text it
  // reads only in part end in the same message.
  throw UsageError(fmt(what, " must be a number, got '", text, "'"));
}

// An order's figure: a decimal number only ("200", "0.25", "1e3"); std::stod alone would
// also read "0x10" as 16 and "inf" or "nan".
double to_decimal(std::string_view text, std::string_view what) {
  std::size_t i = 0;
  // Moves the shared position i past a run of digits and returns how many there were; 0 means none
  // stood there.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." alone does not. For
  // "1.5e3" the mantissa count is 2, the exponent has 1 digit and i ends at 5, the length of the
  // text.
  bool ok = mantissa > 0;
  if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    ok = digits() > 0;
  }
  if (!ok || i != text.size()) {
    throw UsageError(fmt(what, " must be a decimal number, got '", text, "'"));
  }
  // The form is right by now, but the size may not be: "1e999" passes the scan and is refused in
  // to_number.
  return to_number(text, what);
}

// A whole number from `low` to `high`, shown as that range in the help. The value is written
// back in full, so "1e3" reads as 1000.
CLI::Validator whole_number(std::string flag, long long low, long long high) {
  return CLI::Validator(
      [flag, low, high](std::string& text) -> std::string {
        // Compared as a double before the cast, so a huge value is refused instead of overflowing
        // long long. The limits passed in this program are small enough for a double to hold
        // exactly.
        double value = to_number(text, flag);
        if (value < static_cast<double>(low) || value > static_cast<double>(high) ||
            value != std::floor(value)) {
          throw UsageError(
              fmt(flag, " must be a whole number from ", low, " to ", high, ", got '", text, "'"));
        }
        // CLI11 converts the text after the validator has run, so the rewritten form is what
        // reaches the integer variable. An empty return means the value is accepted.
        text = fmt(static_cast<long long>(value));
        return {};
      },
      fmt("", low, "..", high));
}

CLI::Validator above_zero(std::string flag) {
  // Unlike whole_number this leaves the text as it was; CLI11 then converts it to a double.
  return CLI::Validator(
      [flag](std::string& text) -> std::string {
        if (to_number(text, flag) <= 0) throw UsageError(fmt(flag, " must be above 0"));
        return {};
      },
      "above 0");
}

// An option value reads as integer, number, boolean or else text.
OptionValue parse_option_value(std::string_view text) {
  // The order of the attempts decides the type: "5" is an integer, "5.0" and "1e3" are doubles,
  // since std::stoll stops at the point or the "e" and leaves text over. Only the exact words
  // "true" and "false" are booleans. An integer too large for long long makes std::stoll throw and
  // is kept as text.
  if (text == "true") return true;
  if (text == "false") return false;
  try {
    std::size_t used = 0;
    long long integer = std::stoll(std::string(text), &used);
    if (used == text.size()) return std::int64_t{integer};
    double number = std::stod(std::string(text), &used);
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  return std::string(text);
}

void add_option_setting(Options& options, std::string_view text) {
  // Splits at the first '=', so a value may hold further ones: "A=b=c" sets A to "b=c". A text
  // that starts with '=' has no name and is refused.
  auto equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    throw UsageError(fmt("--option wants NAME=VALUE, got '", text, "'"));
  }
  options.set(std::string(text.substr(0, equals)), parse_option_value(text.substr(equals + 1)));
}

}  // namespace

OrderRequest parse_order(std::string_view text) {
  constexpr std::string_view kForm = "BUY|SELL:QUANTITY:CODE[:PRICE|:MKT|:LMT:PRICE|:STP:PRICE]";
  auto parts = split(text, ':');
  // Three parts are a market order, four add MKT or a bare price, five add a type and its price.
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
  order.quantity = to_decimal(parts[1], "--order quantity");
  // to_decimal accepts a sign and zero, so "-5" and "0" get as far as this check.
  if (order.quantity <= 0)
    throw UsageError(fmt("--order quantity must be above 0, got '", parts[1], "'"));
  order.code = parts[2];
  if (order.code.empty()) throw UsageError(fmt("--order names no security, got '", text, "'"));
  // The defaults of OrderRequest already say a market order with price 0.
  if (parts.size() == 3) return order;
  const std::string_view type = parts[3];
  if (type == "MKT") {
    if (parts.size() == 5)
      throw UsageError(fmt("--order: a market order takes no price, got '", text, "'"));
    return order;
  }
  // The type words are tried before the fourth part is read as a price, so "LMT" without a price
  // gets its own message and not one about a bad number.
  if (type == "LMT" || type == "STP") {
    if (parts.size() != 5)
      throw UsageError(fmt("--order: ", type, " needs a price, got '", text, "'"));
    order.type = type == "LMT" ? OrderType::LIMIT : OrderType::STOP;
    order.price = to_decimal(parts[4], "--order price");
    return order;
  }
  // The fourth part is no known type here. With a fifth part it must have been meant as one; with
  // four it is the price of a limit order: "BUY:200:HK.01157:3.5" buys 200 at a limit of 3.5.
  if (parts.size() == 5) {
    throw UsageError(fmt("--order type must be MKT, LMT or STP, got '", type, "'"));
  }
  order.type = OrderType::LIMIT;
  order.price = to_decimal(type, "--order price");
  return order;
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  CLI::App app(std::string(kDescription), "velkor-run");
  app.footer(std::string(kFooter));
  app.get_formatter()->column_width(26);
  // A repeated flag's last value wins; unknown arguments are named below, in our words.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.allow_extras();

  std::string mode_text, order_text;
  std::vector<std::string> option_texts;
  std::string name;
  std::string config;
  std::string trade;
  // Held apart from args because their fields there are optional: "--interval-ms 0" has to differ
  // from no flag at all, and the variable alone would show 0 for both.
  long long interval_ms = 0, bar_wait_ms = 0;
  double quantity = 0;

  app.add_option("--gateway", args.gateway,
                 "a library file, or a gateway's key, looked up in\n"
                 "$VELKOR_TRADER_GATEWAY_PATH, then beside this program's\n"
                 "install or build tree")
      ->type_name("LIBRARY|KEY")
      ->required();
  auto* name_flag = app.add_option("--name", name, "the gateway's name (default: its key)");
  auto* config_flag =
      app.add_option("--config", config, "the configuration file")->type_name("FILE");
  app.add_option("--mode", mode_text, "the trade mode (default SIMULATE)")
      ->type_name("SIMULATE|ONMARKET");
  // Settings add up, so this option takes all its values in place of the last-wins default set
  // above.
  app.add_option("--option", option_texts, "a named option for the gateway's constructor")
      ->type_name("NAME=VALUE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* order_flag = app.add_option("--order", order_text, "an order of your own (forms below)")
                         ->type_name("ORDER");
  // 0 steps are allowed; the upper limit is that of int, the type of args.steps.
  auto* steps_flag = app.add_option("--steps", args.steps, "step loop: steps to run (default 1)")
                         ->type_name("N")
                         ->check(whole_number("--steps", 0, std::numeric_limits<int>::max()));
  auto* interval_flag =
      app.add_option("--interval-ms", interval_ms, "step loop: time between steps")
          ->type_name("MS")
          ->check(whole_number("--interval-ms", 0, kDayMs));
  bool session = false, check = false;
  auto* session_flag = app.add_flag("--session", session, "run the scripted trading session");
  auto* check_flag = app.add_flag("--check", check, "check construction and a quote per security");
  auto* bars_flag =
      app.add_option("--bars", args.bars,
                     "--session: finished bars to wait for (default 2; at a\nreal TWS one closes "
                     "per TIME_STEP: two 1-minute bars\ntake about 145 s)")
          ->type_name("N")
          ->check(whole_number("--bars", 0, 100'000));
  auto* bar_wait_flag =
      app.add_option("--bar-wait-ms", bar_wait_ms,
                     "--session: wait for them (default: a TIME_STEP per\nbar, and two more)")
          ->type_name("MS")
          ->check(whole_number("--bar-wait-ms", 0, kDayMs));
  auto* trade_flag = app.add_option("--trade", trade,
                                    "--session: the security its orders trade (default the first)")
                         ->type_name("CODE");
  auto* quantity_flag =
      app.add_option("--quantity", quantity,
                     "--session: its orders' quantity (default: the security's\nminimum size "
                     "from its contract details, else 100)")
          ->type_name("Q")
          ->check(above_zero("--quantity"));
  auto* order_wait_flag =
      app.add_option("--order-wait-ms", args.order_wait_ms,
                     "--session: wait for an order's status or fill (default 10000)")
          ->type_name("MS")
          ->check(whole_number("--order-wait-ms", 0, kDayMs));
  app.add_option("--quote-wait-ms", args.quote_wait_ms,
                 "--session, --check: wait for a quote or book (default 5000)")
      ->type_name("MS")
      ->check(whole_number("--quote-wait-ms", 0, kDayMs));

  // One mode at a time, and no flag that the chosen mode would ignore.
  using Flags = std::initializer_list<CLI::Option*>;
  // A conflict surfaces as a CLI11 parse error and leaves as a UsageError.
  for (auto* flag : Flags{session_flag, order_flag, steps_flag, interval_flag}) {
    check_flag->excludes(flag);
  }
  // --order is not in this list, so it can go with --session as well as with the step loop.
  for (auto* flag : Flags{steps_flag, interval_flag}) session_flag->excludes(flag);
  // Tying these to --session also keeps them from --check, which excludes --session.
  for (auto* flag : Flags{bars_flag, bar_wait_flag, trade_flag, quantity_flag, order_wait_flag}) {
    flag->needs(session_flag);
  }

  // --help wins over anything else on the line, however wrong the rest is.
  for (int i = 1; i < argc; ++i) {
    // Scans the raw words before CLI11 sees them, so a missing --gateway or a bad value cannot
    // throw first. The word counts even where it stands as another flag's value.
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::cout << app.help();
      return std::nullopt;
    }
  }
  try {
    // CallForHelp is itself a ParseError, so its handler has to come first or a help request would
    // be reported as bad use.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  // allow_extras keeps unknown words out of the parse errors, so without this check they would be
  // dropped silently. Only the first is named.
  if (auto extras = app.remaining(); !extras.empty()) {
    throw UsageError(fmt("unknown argument '", extras.front(), "'"));
  }

  // An option tests true when it was given on the line; otherwise the field stays empty and the
  // code that reads it picks the default.
  if (*name_flag) args.name = name;
  if (*config_flag) args.config = config;
  if (!mode_text.empty()) args.trade_mode = parse_enum<TradeMode>(mode_text);
  for (const auto& text : option_texts) add_option_setting(args.options, text);
  if (*order_flag) args.order = parse_order(order_text);
  if (*interval_flag) args.interval_ms = interval_ms;
  if (*bar_wait_flag) args.bar_wait_ms = bar_wait_ms;
  if (*trade_flag) args.trade_code = trade;
  if (*quantity_flag) args.quantity = quantity;
  // The exclusions above let at most one of the two be given; with neither, the mode stays Steps.
  if (session) args.mode = Mode::Session;
  if (check) args.mode = Mode::Check;
  return args;
}

}  // namespace velkor_trader::run
