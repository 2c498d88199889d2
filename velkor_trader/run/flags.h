// velkor-run's command line: what each flag asks for, checked before anything is loaded. A
// bad value, an unknown flag or flags that ask for two things at once are a UsageError
// (exit status 2); nothing of the run has started then.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velkor_trader/enums.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/options.h"

namespace velkor_trader::run {

class UsageError : public ValueError {
 public:
  using ValueError::ValueError;
};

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
  std::optional<std::string> name;  // the gateway's key when not given
  std::optional<std::filesystem::path> config;
  Mode mode = Mode::Steps;
  int steps = 1;
  std::optional<long long> interval_ms;
  TradeMode trade_mode = TradeMode::SIMULATE;
  Options options;
  std::optional<OrderRequest> order;
  int bars = 2;
  std::optional<long long> bar_wait_ms;
  std::optional<std::string> trade_code;
  // --session: its orders' quantity; default the security's minimum size at the broker.
  std::optional<double> quantity;
  long long order_wait_ms = 10'000;
  long long quote_wait_ms = 5'000;
};

// The arguments, or nothing when --help was asked for (the help is then printed).
std::optional<Arguments> parse_arguments(int argc, char** argv);

// BUY|SELL:QUANTITY:CODE[:PRICE|:MKT|:LMT:PRICE|:STP:PRICE]
OrderRequest parse_order(std::string_view text);

}  // namespace velkor_trader::run
