// Contract details, and the contract lookup every request that names a contract shares.
#include "sim/session.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

std::string text_of(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// What a request's contract asks for, as the universe is searched.
ContractQuery query_of(const tws::Contract& c) {
  return {c.conId,    c.symbol,   c.secType,     c.lastTradeDateOrContractMonth,
          c.exchange, c.currency, c.localSymbol, c.strike,
          c.right};
}

}  // namespace

const Instrument* SessionContext::resolve(const tws::Contract& c, long req_id) {
  const auto found = match_instruments(core.universe, query_of(c));
  if (found.empty()) {
    to_client.error(req_id, 200, "No security definition has been found for the request");
    return nullptr;
  }
  if (found.size() > 1) {
    to_client.error(req_id, 200,
                    "The contract description specified for " + c.symbol + " is ambiguous.");
    return nullptr;
  }
  return found.front();
}

const Instrument* SessionContext::resolve_live(const tws::Contract& c, long req_id) {
  const Instrument* i = resolve(c, req_id);
  if (i && i->market_data != "live") {
    to_client.error(req_id, 354, "Requested market data is not subscribed.");
    return nullptr;
  }
  return i;
}

void Session::send_contract_data(long req_id, const Instrument& i, const std::string& exchange,
                                 const nlohmann::json& overrides) {
  tf::ContractData m;
  m.reqId = req_id;
  m.details = details_of(
      i,
      format_tws_date(core_.now_seconds(),
                      i.time_zone_id.empty() ? core_.scenario.time_zone : i.time_zone_id),
      core_.calendar);
  if (!exchange.empty()) m.details.contract.exchange = exchange;
  // Scenario overrides: contract fields and the few detail fields tests change.
  auto& c = m.details.contract;
  auto& d = m.details;
  for (const auto& [key, v] : overrides.items()) {
    if (key == "symbol")
      c.symbol = text_of(v);
    else if (key == "secType")
      c.secType = text_of(v);
    else if (key == "exchange")
      c.exchange = text_of(v);
    else if (key == "currency")
      c.currency = text_of(v);
    else if (key == "lastTradeDateOrContractMonth")
      c.lastTradeDateOrContractMonth = text_of(v);
    else if (key == "localSymbol")
      c.localSymbol = text_of(v);
    else if (key == "primaryExchange")
      c.primaryExchange = text_of(v);
    else if (key == "multiplier")
      c.multiplier = text_of(v);
    else if (key == "conId")
      c.conId = v.get<long>();
    else if (key == "minTick")
      d.minTick = v.get<double>();
    else if (key == "longName")
      d.longName = text_of(v);
    else if (key == "timeZoneId")
      d.timeZoneId = text_of(v);
    else if (key == "tradingHours")
      d.tradingHours = text_of(v);
    else if (key == "liquidHours")
      d.liquidHours = text_of(v);
    else
      throw std::invalid_argument("contract_details cannot override \"" + key + "\"");
  }
  context_.to_client.send(IN::CONTRACT_DATA, m);
}

void Session::contract_details(Request& q) {
  const auto& m = q.body_as<tf::ReqContractDetails>();
  const auto& c = m.contract;
  const auto found = match_instruments(core_.universe, query_of(c));
  if (found.empty()) {
    context_.to_client.error(m.reqId, 200, "No security definition has been found for the request");
    return;
  }
  for (const Instrument* i : found)
    send_contract_data(m.reqId, *i, c.exchange, nlohmann::json::object());
  tf::ContractDataEnd end;
  end.reqId = m.reqId;
  context_.to_client.send(IN::CONTRACT_DATA_END, end);
}

}  // namespace twssim
