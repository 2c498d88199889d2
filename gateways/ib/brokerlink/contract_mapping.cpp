// The mapping rules, and the two gateway lookups between securities and the contracts TWS
// resolved for them.
#include "gateways/ib/brokerlink/contract_mapping.h"

#include <string_view>
#include <vector>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;
using velkor_trader::SecurityKind;
using velkor_trader::ValueError;

namespace {

// Decided by the exchange alone. The type, symbol and size rules ask this before looking at the
// security's kind, so a security on either exchange gets the crypto rules whatever its kind.
bool is_crypto(const Security& security) {
  return security.exchange == Exchange::CRYPTO || security.exchange == Exchange::PAXOS;
}

// "HK.01157" -> {"HK", "01157"}; anything but exactly two parts is a ValueError.
std::pair<std::string, std::string> split_code(const Security& security) {
  const std::string& code = security.code;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = code.find('.', start);
    // On the last part dot is npos, and substr clamps the oversized count to the end of the
    // string. Pushing before the break keeps that part, so an empty code counts as one part and
    // "HK." as two, the second empty.
    parts.push_back(code.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 2) {
    throw ValueError(fmt("Security code ", code, " of ", security,
                         " must have exactly two parts separated by a point, it has ",
                         parts.size()));
  }
  return {parts[0], parts[1]};
}

// Each exchange a security can name: the exchange TWS knows it by and the currency of its
// contracts (nullptr: a pair's own quote currency). One row per exchange keeps the two rules
// from listing different exchanges.
struct ExchangeRule {
  Exchange exchange;
  const char* ib_exchange;
  const char* currency;
};

// An exchange without a row makes get_ib_exchange and get_ib_currency throw ValueError. match_key
// in contracts.cpp turns that into "no mapping", so no answer from TWS can match such a security.
constexpr ExchangeRule kExchangeRules[] = {
    {Exchange::SEHK, "SEHK", "HKD"},     {Exchange::IDEALPRO, "IDEALPRO", nullptr},
    {Exchange::SMART, "SMART", "USD"},   {Exchange::NYMEX, "NYMEX", "USD"},
    {Exchange::COMEX, "COMEX", "USD"},   {Exchange::CME, "CME", "USD"},
    {Exchange::CBOT, "CBOT", "USD"},     {Exchange::CRYPTO, "PAXOS", nullptr},
    {Exchange::PAXOS, "PAXOS", nullptr},
};

// The result points into the static table, so it stays valid for the whole run; nullptr means the
// exchange has no row.
const ExchangeRule* exchange_rule(const Security& security) {
  for (const ExchangeRule& rule : kExchangeRules) {
    if (rule.exchange == security.exchange) return &rule;
  }
  return nullptr;
}

}  // namespace

std::string get_ib_security_type(const Security& security) {
  if (is_crypto(security)) return "CRYPTO";
  switch (security.kind) {
    case SecurityKind::Stock:
      return "STK";
    case SecurityKind::Currency:
      return "CASH";
    case SecurityKind::Futures:
      return "FUT";
    case SecurityKind::Commodity:
      return "CMDTY";
    default:
      throw ValueError(fmt("Type ", security, " not supported in IB yet!"));
  }
}

std::string get_ib_exchange(const Security& security) {
  const ExchangeRule* rule = exchange_rule(security);
  if (rule == nullptr) {
    throw ValueError(fmt("Exchange of ", security, " not supported in IB yet!"));
  }
  return rule->ib_exchange;
}

std::string get_ib_currency(const Security& security) {
  const ExchangeRule* rule = exchange_rule(security);
  if (rule == nullptr) throw ValueError(fmt("Currency of ", security, " not specified yet!"));
  // The null test must come first, because a std::string cannot be built from a null pointer. On
  // IDEALPRO, "EUR.USD" takes the second branch and gives "USD".
  return rule->currency != nullptr ? rule->currency : _ib_quote_currency(security);
}

std::string _ib_quote_currency(const Security& security) {
  const std::string& code = security.code;
  // Tested before the general point rule, which would return "BTCUSD" for "CC.BTCUSD". That code
  // has 9 characters, so substr(6) gives "USD".
  if (code.starts_with("CC.") && code.size() > 8) return code.substr(code.size() - 3);
  if (auto dot = code.find('.'); dot != std::string::npos) return code.substr(dot + 1);
  // Reached only by a code without a point.
  if (!security.quote_currency.empty()) return security.quote_currency;
  return "USD";
}

std::string _ib_crypto_base_symbol(const Security& security) {
  const std::string& code = security.code;
  if (code.starts_with("CC.")) {
    std::string rest = code.substr(code.find('.') + 1);
    // "BTCUSD" has 6 characters, so the first 3, "BTC", remain. The length test keeps the unsigned
    // subtraction from wrapping; a rest of three characters or fewer gives an empty symbol.
    return rest.size() > 3 ? rest.substr(0, rest.size() - 3) : std::string();
  }
  if (auto dot = code.find('.'); dot != std::string::npos) return code.substr(0, dot);
  return code;
}

std::string get_ib_symbol(const Security& security) {
  if (is_crypto(security)) return _ib_crypto_base_symbol(security);
  switch (security.kind) {
    case SecurityKind::Stock: {
      const std::string ticker = split_code(security).second;
      const auto first = ticker.find_first_not_of('0');  // "01157" is symbol "1157"
      // A ticker that is empty or all zeros has no other character to start from and gives an
      // empty symbol.
      return first == std::string::npos ? std::string() : ticker.substr(first);
    }
    case SecurityKind::Currency:
      return split_code(security).first;
    case SecurityKind::Futures:
      // The second part is the symbol here, "ES" for "CME.ES", while a currency pair uses its
      // first.
      return split_code(security).second;
    default:
      throw ValueError(fmt("Can not find IB symbol for ", security, "!"));
  }
}

// Any of the four rules may throw ValueError, and then no contract is returned. on_details
// compares TWS's answers with the same four values, so changing a rule changes both the request
// and the matching.
tws::Contract generate_ib_contract(const Security& security) {
  tws::Contract contract;
  contract.exchange = get_ib_exchange(security);
  contract.secType = get_ib_security_type(security);
  contract.currency = get_ib_currency(security);
  contract.symbol = get_ib_symbol(security);
  if (security.kind == SecurityKind::Futures) {
    contract.lastTradeDateOrContractMonth = security.expiry_date;
  }
  return contract;
}

bool fractional_sizes(const Security& security, const tws::ContractDetails* details) {
  if (is_crypto(security)) return true;
  if (details == nullptr) return false;
  const auto below_one = [](const tws::Decimal& d) {
    // Unset and zero values are skipped; a zero would otherwise pass as below 1 and mark
    // whole-unit securities as fractional. A minSize of 0.001 gives true, a minSize of 1 does not.
    return d.is_set() && d.mantissa() > 0 && exact_size(d) < 1;
  };
  return below_one(details->minSize) || below_one(details->sizeIncrement);
}

velkor_trader::Quantity kept_size(const tws::Decimal& quantity, bool fractional) {
  const auto exact = exact_size(quantity);
  return fractional ? exact : exact.truncated();
}

tws::Contract BrokerLink::get_ib_contract_from_security(const Security& security) const {
  return contracts_.contract_of(security);
}

std::optional<Security> BrokerLink::get_security_from_ib_contract(
    const tws::Contract& contract) const {
  // Compares conId in table order and stops at the first match, so a security without details
  // raises KeyError only when it comes before the match.
  return contracts_.security_of(contract);
}

}  // namespace brokerlink
