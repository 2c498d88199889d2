// Contract details, and the contract lookup every request that names a contract shares.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/session_reference.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

// A string value comes through without its JSON quotes and any other value as its serialized form,
// so an override of multiplier written as the number 100 gives the text 100.
std::string text_of(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// What a request's contract asks for, as the universe is searched.
ContractQuery query_of(const tws::Contract& c) {
  // Values go to ContractQuery by position, so this order has to follow its members. The
  // multiplier and primaryExchange are not passed on, so two contracts that differ only there are
  // not told apart by the search.
  return {c.conId,    c.symbol,   c.secType,     c.lastTradeDateOrContractMonth,
          c.exchange, c.currency, c.localSymbol, c.strike,
          c.right};
}

// The text fields a scenario may override, by key.
template <class Record>
struct TextField {
  std::string_view key;
  // A pointer to member: it names a field of Record without an object, and the caller applies it
  // to its own record with the .* operator.
  std::string Record::*field;
};
constexpr TextField<tws::Contract> kContractTexts[] = {
    {"symbol", &tws::Contract::symbol},
    {"secType", &tws::Contract::secType},
    {"exchange", &tws::Contract::exchange},
    {"currency", &tws::Contract::currency},
    {"lastTradeDateOrContractMonth", &tws::Contract::lastTradeDateOrContractMonth},
    {"localSymbol", &tws::Contract::localSymbol},
    {"primaryExchange", &tws::Contract::primaryExchange},
    {"multiplier", &tws::Contract::multiplier},
};
constexpr TextField<tws::ContractDetails> kDetailTexts[] = {
    {"longName", &tws::ContractDetails::longName},
    {"timeZoneId", &tws::ContractDetails::timeZoneId},
    {"tradingHours", &tws::ContractDetails::tradingHours},
    {"liquidHours", &tws::ContractDetails::liquidHours},
};

// The null result for an unknown key is what lets the caller try one table after the other.
template <class Record, std::size_t n>
std::string Record::*field_of(const TextField<Record> (&fields)[n], std::string_view key) {
  for (const auto& f : fields)
    if (f.key == key) return f.field;
  return nullptr;
}

}  // namespace

// A null return means the error has already been sent, so a caller just returns and must not
// answer again.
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

// A null from resolve passes through with its 200 already sent. Any market_data other than "live"
// gets the 354, so "delayed" is refused here just as "none" is.
const Instrument* SessionContext::resolve_live(const tws::Contract& c, long req_id) {
  const Instrument* i = resolve(c, req_id);
  if (i && i->market_data != "live") {
    to_client.error(req_id, 354, "Requested market data is not subscribed.");
    return nullptr;
  }
  return i;
}

// Later steps win: the instrument's own details first, then the exchange of the request, then the
// overrides, so an overridden exchange replaces the requested one. The message goes out last, so
// an override that throws leaves nothing sent.
void ReferenceRequests::send_contract_data(long req_id, const Instrument& i,
                                           const std::string& exchange,
                                           const nlohmann::json& overrides) {
  tf::ContractData m;
  m.reqId = req_id;
  // The date is taken in the instrument's own time zone, or the scenario's when it has none, since
  // the same second can fall on different days.
  m.details = details_of(
      i,
      format_tws_date(core_.now_seconds(),
                      i.time_zone_id.empty() ? core_.scenario.time_zone : i.time_zone_id),
      core_.calendar);
  if (!exchange.empty()) m.details.contract.exchange = exchange;
  // Scenario overrides: contract fields and the few detail fields tests change.
  for (const auto& [key, v] : overrides.items()) {
    // Contract fields are looked up before detail fields. The two numeric fields are handled by
    // name because the tables hold only string members.
    if (const auto c = field_of(kContractTexts, key))
      m.details.contract.*c = text_of(v);
    else if (const auto d = field_of(kDetailTexts, key))
      m.details.*d = text_of(v);
    else if (key == "conId")
      m.details.contract.conId = v.get<long>();
    else if (key == "minTick")
      m.details.minTick = v.get<double>();
    else
      throw std::invalid_argument("contract_details cannot override \"" + key + "\"");
  }
  to_client_.send(IN::CONTRACT_DATA, m);
}

// Several matches are no error here, unlike in resolve: each is sent under the same request id,
// and one end message closes the list. When nothing matches, the error stands alone with no end
// message.
void ReferenceRequests::contract_details(Request& q) {
  const auto& m = q.body_as<tf::ReqContractDetails>();
  const auto& c = m.contract;
  const auto found = match_instruments(core_.universe, query_of(c));
  if (found.empty()) {
    to_client_.error(m.reqId, 200, "No security definition has been found for the request");
    return;
  }
  for (const Instrument* i : found)
    send_contract_data(m.reqId, *i, c.exchange, nlohmann::json::object());
  tf::ContractDataEnd end;
  end.reqId = m.reqId;
  to_client_.send(IN::CONTRACT_DATA_END, end);
}

}  // namespace twssim
