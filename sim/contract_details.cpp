/*
 * Maps an instrument of the universe onto the protocol's contract records. The plain contract is
 * the base: the position variant changes only its exchange, and the details embed it and add the
 * descriptive fields, trading hours and underlying. Nothing is kept between calls; the current day
 * and the calendar come from the caller, so the same arguments give the same record.
 */
#include "sim/contract_details.h"

namespace twssim {

tws::Contract contract_of(const Instrument& i) {
  tws::Contract c;
  c.conId = static_cast<long>(i.con_id);
  c.symbol = i.symbol;
  c.secType = i.sec_type;
  c.lastTradeDateOrContractMonth = i.last_trade_date;
  c.lastTradeDate = i.last_trade_date;
  c.multiplier = i.multiplier;
  c.exchange = i.exchange;
  c.primaryExchange = i.primary_exchange;
  c.currency = i.currency;
  c.localSymbol = i.local_symbol;
  c.tradingClass = i.trading_class;
  c.right = i.right;
  c.strike = i.strike;
  return c;
}

tws::Contract position_contract_of(const Instrument& i) {
  tws::Contract c = contract_of(i);
  c.exchange = i.primary_exchange;
  return c;
}

tws::ContractDetails details_of(const Instrument& i, const std::string& today,
                                const Calendar& calendar) {
  // Ties the calendar to this instrument, so the hours expansion can ask about a day by its number
  // alone.
  const auto closed = [&](std::int64_t day) { return calendar.closed(i, day); };
  tws::ContractDetails d;
  d.contract = contract_of(i);
  d.marketName = i.market_name;
  d.minTick = i.min_tick;
  d.orderTypes = i.order_types;
  d.validExchanges = i.valid_exchanges;
  d.priceMagnifier = i.price_magnifier;
  d.longName = i.long_name;
  d.contractMonth = i.contract_month;
  d.industry = i.industry;
  d.category = i.category;
  d.subcategory = i.subcategory;
  d.timeZoneId = i.time_zone_id;
  // An instrument without an hours text keeps the field's default instead of having an empty text
  // expanded.
  if (!i.trading_hours.empty()) d.tradingHours = expand_hours(i.trading_hours, today, 7, closed);
  if (!i.liquid_hours.empty()) d.liquidHours = expand_hours(i.liquid_hours, today, 7, closed);
  d.aggGroup = 1;
  d.marketRuleIds = i.market_rule_ids;
  d.realExpirationDate = i.last_trade_date;
  d.stockType = i.stock_type;
  d.minSize = tws::Decimal::from_double(i.min_size);
  d.sizeIncrement = tws::Decimal::from_double(i.size_increment);
  d.suggestedSizeIncrement = tws::Decimal::from_double(i.suggested_size_increment);
  // A future is reported with an index of the same symbol as its underlying; no contract id is set
  // for it.
  if (i.sec_type == "FUT") {
    d.underSymbol = i.symbol;
    d.underSecType = "IND";
  }
  // An option's underlying is reported as a stock, with the id that also links their price models
  // in Core.
  if (i.sec_type == "OPT") {
    d.underConId = static_cast<int>(i.underlying_con_id);
    d.underSymbol = i.symbol;
    d.underSecType = "STK";
    d.lastTradeTime = "16:00:00";
  }
  return d;
}

}  // namespace twssim
