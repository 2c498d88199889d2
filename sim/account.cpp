#include "sim/account.h"

#include <map>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "sim/decimal_of.h"

namespace twssim {

namespace {
std::string money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}
// Eight significant digits rather than two decimals, so a rate such as 0.1282 is not cut to 0.13.
std::string rate(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}
}  // namespace

// Cash is copied from setup_, not from the moved-from parameter, which relies on setup_ being
// declared before cash_.
Account::Account(AccountSetup setup) : setup_(std::move(setup)), cash_(setup_.cash) {
  // Adds a zero base balance only if the setup gave none; an existing balance is kept.
  cash_.try_emplace(setup_.base_currency, 0.0);
}

double Account::to_base(const std::string& currency, double amount) const {
  if (currency == setup_.base_currency) return amount;
  auto it = setup_.fx_to_base.find(currency);
  if (it == setup_.fx_to_base.end())
    throw std::invalid_argument("no exchange rate to " + setup_.base_currency + " for " + currency);
  return amount * it->second;
}

std::optional<double> Account::apply_fill(const Instrument& instrument, double quantity,
                                          double price, double commission) {
  const double mult = instrument.multiplier_value();
  const bool is_future = instrument.sec_type == "FUT";
  const bool stock = instrument.sec_type == "STK";
  Position& p = positions_[instrument.con_id];
  p.instrument = &instrument;

  // A cash pair moves both currencies; everything else is bought with its quote currency.
  if (instrument.sec_type == "CASH") cash_[instrument.symbol] += quantity;

  double realized = 0;
  const bool closing = p.quantity != 0 && (p.quantity > 0) != (quantity > 0);
  if (closing) {
    const double closed = std::min(std::abs(quantity), std::abs(p.quantity));
    const double sign = p.quantity > 0 ? 1 : -1;
    realized = (price - p.average_price) * closed * sign * mult;
    const double left = on_increment(p.quantity + quantity, instrument.size_increment);
    if (std::abs(left) < 1e-12) {
      p.quantity = 0;
      p.average_price = 0;
    } else if ((left > 0) != (p.quantity > 0)) {
      p.quantity = left;  // flipped: the rest opens at the fill price
      p.average_price = price;
    } else {
      p.quantity = left;
    }
  } else {
    const double total = on_increment(p.quantity + quantity, instrument.size_increment);
    // A stock's opening commission is part of what the position cost (a short's lowers
    // what it brought in), as TWS's average cost shows; it is realized on closing.
    const double paid = stock ? commission / mult : 0;
    p.average_price = (p.average_price * p.quantity + price * quantity + paid) / total;
    p.quantity = total;
  }
  // Every other commission is realized as it is paid.
  if (closing || !stock) realized -= commission;
  p.realized += realized;
  realized_base_ += to_base(instrument.currency, realized);

  // Futures settle their P&L in cash; other instruments exchange the full notional.
  if (is_future)
    cash_[instrument.currency] += realized;
  else
    cash_[instrument.currency] += -quantity * price * mult - commission;
  if (!closing) return std::nullopt;
  return realized;
}

double Account::position(std::int64_t con_id) const {
  auto it = positions_.find(con_id);
  return it == positions_.end() ? 0.0 : it->second.quantity;
}

double Account::realized(std::int64_t con_id) const {
  auto it = positions_.find(con_id);
  return it == positions_.end() ? 0.0 : it->second.realized;
}

std::vector<PortfolioValue> Account::portfolio(const Mark& mark) const {
  std::vector<PortfolioValue> out;
  for (const auto& [con_id, p] : positions_) {
    const double mult = p.instrument->multiplier_value();
    PortfolioValue v;
    v.instrument = p.instrument;
    v.position = p.quantity;
    v.market_price = mark(*p.instrument);
    v.market_value = p.quantity * v.market_price * mult;
    v.average_cost = p.average_price * mult;
    // The signed quantity handles shorts: -10 sold at 50 and marked at 45 gives +50.
    v.unrealized_pnl = (v.market_price - p.average_price) * p.quantity * mult;
    v.realized_pnl = p.realized;
    out.push_back(v);
  }
  return out;
}

Margins Account::margins(const Mark& mark) const {
  Margins m;
  for (const auto& v : values(mark)) {
    if (v.currency != setup_.base_currency) continue;
    if (v.key == "InitMarginReq") m.init = std::stod(v.value);
    if (v.key == "MaintMarginReq") m.maint = std::stod(v.value);
    if (v.key == "EquityWithLoanValue") m.equity_with_loan = std::stod(v.value);
  }
  return m;
}

std::vector<AccountValue> Account::values(const Mark& mark) const {
  double cash_base = 0;
  for (const auto& [currency, amount] : cash_) cash_base += to_base(currency, amount);
  double unrealized = 0, exposure = 0, securities = 0, stock_value = 0;
  std::map<std::string, double> liquidation_by_currency(cash_.begin(), cash_.end());
  for (const auto& v : portfolio(mark)) {
    const std::string& ccy = v.instrument->currency;
    if (v.instrument->sec_type == "FUT")
      liquidation_by_currency[ccy] += v.unrealized_pnl;
    else if (v.instrument->sec_type != "CASH")
      liquidation_by_currency[ccy] += v.market_value;
    const double value = std::abs(to_base(ccy, v.market_value));
    unrealized += to_base(ccy, v.unrealized_pnl);
    // Margin is held against every position's notional, futures and currency pairs too.
    exposure += value;
    // Cash pairs are already held as cash; futures hold only their open P&L.
    if (v.instrument->sec_type == "FUT") {
      stock_value += to_base(ccy, v.unrealized_pnl);
    } else if (v.instrument->sec_type != "CASH") {
      stock_value += to_base(ccy, v.market_value);
      securities += value;
    }
  }
  const double net_liquidation = cash_base + stock_value;
  // No loan value beyond the positions themselves: equity with loan is the liquidation value.
  const double equity_with_loan = net_liquidation;
  const double maint = exposure * setup_.margin_rate;
  const double init = exposure * setup_.init_margin_rate;
  const double available = equity_with_loan - init;
  const double excess = equity_with_loan - maint;

  std::vector<AccountValue> out;
  const std::string& base = setup_.base_currency;
  // The requirements and what they leave, today's or under a `prefix`. No margin change is
  // scheduled and every position is margined in full, so the look-ahead ("LookAhead") and
  // full ("Full") figures equal today's.
  const auto requirements = [&](const std::string& prefix) {
    out.push_back({prefix + "InitMarginReq", money(init), base});
    out.push_back({prefix + "MaintMarginReq", money(maint), base});
    out.push_back({prefix + "AvailableFunds", money(available), base});
    out.push_back({prefix + "ExcessLiquidity", money(excess), base});
  };
  out.push_back({"AccountCode", setup_.id, ""});
  out.push_back({"AccountType", "INDIVIDUAL", ""});
  for (const auto& [currency, amount] : cash_) {
    out.push_back({"CashBalance", money(amount), currency});
    out.push_back({"ExchangeRate", rate(to_base(currency, 1.0)), currency});
  }
  out.push_back({"CashBalance", money(cash_base), "BASE"});
  out.push_back({"TotalCashValue", money(cash_base), base});
  out.push_back({"NetLiquidation", money(net_liquidation), base});
  out.push_back({"EquityWithLoanValue", money(equity_with_loan), base});
  out.push_back({"GrossPositionValue", money(securities), base});
  requirements("");
  out.push_back({"BuyingPower", money(available * setup_.leverage), base});
  // The rest of TWS's common tags: cash settles at once; no pattern day trading limit
  // applies (-1, as TWS sends it).
  out.push_back({"Cushion", rate(net_liquidation > 0 ? excess / net_liquidation : 0), ""});
  out.push_back({"SMA", money(available), base});
  out.push_back({"Leverage", rate(net_liquidation > 0 ? securities / net_liquidation : 0), ""});
  requirements("LookAhead");
  requirements("Full");
  out.push_back({"SettledCash", money(cash_base), base});
  out.push_back({"DayTradesRemaining", "-1", ""});
  for (const auto& [currency, amount] : liquidation_by_currency)
    out.push_back({"NetLiquidationByCurrency", money(amount), currency});
  out.push_back({"NetLiquidationByCurrency", money(net_liquidation), "BASE"});
  out.push_back({"UnrealizedPnL", money(unrealized), base});
  out.push_back({"RealizedPnL", money(realized_base_), base});
  return out;
}

}  // namespace twssim
