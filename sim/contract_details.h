// The contract and the contract details TWS reports for an instrument of the universe.
#pragma once

#include <string>

#include "sim/calendar.h"
#include "sim/instrument.h"
#include "tws/records/contract.h"

namespace twssim {

tws::Contract contract_of(const Instrument& instrument);
// A position's contract as TWS reports it (positions, portfolio): its exchange is the primary
// exchange, the listing (NASDAQ for a SMART-routed US stock), and empty for an instrument
// without one (futures, forex, crypto), not the exchange it is ordered on.
tws::Contract position_contract_of(const Instrument& instrument);
// The hours fields show the days `calendar` closes as "YYYYMMDD:CLOSED", as TWS does.
tws::ContractDetails details_of(const Instrument& instrument, const std::string& today,
                                const Calendar& calendar = Calendar::builtin());

}  // namespace twssim
