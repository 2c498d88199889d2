// The one simulated broker account: cash per currency, positions kept up to date by fills,
// realized P&L, and the account and portfolio values TWS reports for it. Marks come from the
// caller so the account stays independent of the market model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace twssim {

struct AccountValue {
  std::string key;
  std::string value;
  std::string currency;
};

struct PortfolioValue {
  const Instrument* instrument = nullptr;
  double position = 0;
  double market_price = 0;
  double market_value = 0;
  double average_cost = 0;  // per unit, multiplier included, as TWS reports it
  double unrealized_pnl = 0;
  double realized_pnl = 0;
};

// The figures a what-if order reports, in the base currency.
struct Margins {
  double init = 0;
  double maint = 0;
  double equity_with_loan = 0;
};

struct AccountSetup {
  std::string id = "DU1234567";
  std::string base_currency = "USD";
  std::map<std::string, double> cash{{"USD", 1'000'000.0}};
  // Value of one unit of a currency in the base currency; the base itself is 1.
  std::map<std::string, double> fx_to_base{{"HKD", 0.1282}, {"EUR", 1.085}};
  double margin_rate = 0.25;       // maintenance margin as a share of the gross exposure
  double init_margin_rate = 0.25;  // initial margin, likewise
  double leverage = 4.0;           // buying power per unit of available funds
};

class Account {
 public:
  using Mark = std::function<double(const Instrument&)>;

  explicit Account(AccountSetup setup);

  const std::string& id() const { return setup_.id; }
  // A fill of `quantity` (signed: positive buys) at `price`, paying `commission` in the
  // instrument's currency. Returns the P&L the fill realized, commission included, when it
  // closed some of a position; nothing for a fill that only opens.
  std::optional<double> apply_fill(const Instrument& instrument, double quantity, double price,
                                   double commission);

  // The account values TWS streams for account updates, each with its currency: the
  // per-currency ledger (CashBalance, ExchangeRate; BASE sums them) and the account-wide
  // figures in the base currency.
  std::vector<AccountValue> values(const Mark& mark) const;
  std::vector<PortfolioValue> portfolio(const Mark& mark) const;
  Margins margins(const Mark& mark) const;
  double position(std::int64_t con_id) const;
  // The P&L realized on one contract so far, commissions included; all of it in base.
  double realized(std::int64_t con_id) const;
  double realized_total() const { return realized_base_; }
  const std::string& base_currency() const { return setup_.base_currency; }
  double to_base(const std::string& currency, double amount) const;

 private:
  struct Position {
    const Instrument* instrument = nullptr;
    double quantity = 0;
    double average_price = 0;
    double realized = 0;
  };
  AccountSetup setup_;
  std::map<std::string, double> cash_;
  std::map<std::int64_t, Position> positions_;
  double realized_base_ = 0;
};

}  // namespace twssim
