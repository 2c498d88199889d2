/*
 * Builds the JSON form of contracts, orders and tag lists; decode_as and the record_fields
 * overloads place the results in a request's json, where rule matching looks for them.
 */
#include "sim/requests.h"

namespace twssim {

namespace {

// UNSET_DOUBLE becomes JSON null, so a rule can match an order without a limit price by
// "lmtPrice": null.
nlohmann::json price(double v) {
  return v == tws::UNSET_DOUBLE ? nlohmann::json(nullptr) : nlohmann::json(v);
}

}  // namespace

nlohmann::json tag_values_json(const tws::TagValueList& list) {
  nlohmann::json j = nlohmann::json::object();
  // A tag that occurs twice keeps its last value.
  for (const auto& tv : list) j[tv.tag] = tv.value;
  return j;
}

nlohmann::json contract_json(const tws::Contract& c) {
  return {{"conId", c.conId},
          {"symbol", c.symbol},
          {"secType", c.secType},
          {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
          {"strike", c.strike},
          {"right", c.right},
          {"multiplier", c.multiplier},
          {"exchange", c.exchange},
          {"primaryExchange", c.primaryExchange},
          {"currency", c.currency},
          {"localSymbol", c.localSymbol},
          {"tradingClass", c.tradingClass}};
}

nlohmann::json order_json(const tws::Order& o) {
  // The quantity goes in as text, so a rule must give a string here: a JSON number does not equal
  // it.
  return {{"action", o.action},
          {"totalQuantity", o.totalQuantity.to_string()},
          {"orderType", o.orderType},
          {"lmtPrice", price(o.lmtPrice)},
          {"auxPrice", price(o.auxPrice)},
          {"tif", o.tif},
          {"account", o.account},
          {"orderRef", o.orderRef},
          {"transmit", o.transmit},
          {"outsideRth", o.outsideRth},
          {"parentId", o.parentId}};
}

}  // namespace twssim
