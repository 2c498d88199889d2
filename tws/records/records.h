// All TWS records and their text renderings. A rendering lists the record's set fields
// as "Name(field=value, ...)"; unset markers show as "UNSET". Stable.
#pragma once

#include <ostream>
#include <string>

#include "tws/records/bar_data.h"
#include "tws/records/common.h"
#include "tws/records/contract.h"
#include "tws/records/execution.h"
#include "tws/records/historical_ticks.h"
#include "tws/records/order.h"
#include "tws/records/scanner.h"
#include "tws/records/tick_type.h"

namespace tws {

std::string to_string(const Contract& v);
std::string to_string(const ContractDetails& v);
std::string to_string(const Order& v);
std::string to_string(const OrderCancel& v);
std::string to_string(const OrderState& v);
std::string to_string(const Execution& v);
std::string to_string(const CommissionAndFeesReport& v);
std::string to_string(const BarData& v);
std::string to_string(const TickAttrib& v);
std::string to_string(const TickAttribLast& v);
std::string to_string(const TickAttribBidAsk& v);
std::string to_string(const ComboLeg& v);
std::string to_string(const TagValue& v);

std::ostream& operator<<(std::ostream& os, const Contract& v);
std::ostream& operator<<(std::ostream& os, const ContractDetails& v);
std::ostream& operator<<(std::ostream& os, const Order& v);
std::ostream& operator<<(std::ostream& os, const OrderCancel& v);
std::ostream& operator<<(std::ostream& os, const OrderState& v);
std::ostream& operator<<(std::ostream& os, const Execution& v);
std::ostream& operator<<(std::ostream& os, const CommissionAndFeesReport& v);
std::ostream& operator<<(std::ostream& os, const BarData& v);
std::ostream& operator<<(std::ostream& os, const TickAttrib& v);

}  // namespace tws
