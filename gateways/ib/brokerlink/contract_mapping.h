// Framework securities to TWS contracts: each contract field derived from a security by
// one rule, and the request contract assembled from them. The same rules match returned
// contract details to securities, so a contract and its security agree field by field.
#pragma once

#include <string>

#include "tws/records/contract.h"
#include "tws/wire/decimal.h"
#include "velkor_trader/quantity.h"
#include "velkor_trader/security.h"

namespace brokerlink {

std::string get_ib_security_type(const velkor_trader::Security& security);
std::string get_ib_exchange(const velkor_trader::Security& security);
std::string get_ib_currency(const velkor_trader::Security& security);
std::string get_ib_symbol(const velkor_trader::Security& security);
// Quote currency of a crypto or currency pair ("CC.BTCUSD" and "BTC.USD" give "USD").
std::string _ib_quote_currency(const velkor_trader::Security& security);
// Map CC.BTCUSD / BTC.USD -> IB CRYPTO symbol BTC.
std::string _ib_crypto_base_symbol(const velkor_trader::Security& security);
// Whether the security's sizes are fractions of a unit and are kept exactly: a crypto pair
// (exchange CRYPTO or PAXOS), or one whose contract details give a minSize or sizeIncrement
// below 1. Without details only the exchange decides.
bool fractional_sizes(const velkor_trader::Security& security, const tws::ContractDetails* details);
// A broker size as kept: exactly for an instrument traded in fractions, else truncated
// towards zero (1.7 gives 1, 0.5 gives 0); unset gives 0.
velkor_trader::Quantity kept_size(const tws::Decimal& quantity, bool fractional);
// A new request contract for a contract-details request (no conId: TWS resolves it).
tws::Contract generate_ib_contract(const velkor_trader::Security& security);

}  // namespace brokerlink
