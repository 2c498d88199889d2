// The contract and the contract details TWS reports for an instrument of the universe.
#pragma once

#include <string>

#include "sim/calendar.h"
#include "sim/instrument.h"
#include "tws/records/contract.h"

namespace twssim {

tws::Contract contract_of(const Instrument& instrument);
// The hours fields show the days `calendar` closes as "YYYYMMDD:CLOSED", as TWS does.
tws::ContractDetails details_of(const Instrument& instrument, const std::string& today,
                                const Calendar& calendar = Calendar::builtin());

}  // namespace twssim
