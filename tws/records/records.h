// All TWS records and their text renderings. A rendering lists the record's set fields
// as "Name(field=value, ...)"; unset markers show as "UNSET". Stable.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>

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

// The records that stream as their rendering (test failures and log lines print them).
template <class T, class... Records>
inline constexpr bool is_record_of = (std::is_base_of_v<Records, T> || ...);

template <class T>
requires is_record_of<T, Contract, ContractDetails, Order, OrderCancel, OrderState, Execution,
                      CommissionAndFeesReport, BarData, TickAttrib>
    std::ostream& operator<<(std::ostream& os, const T& v) {
  return os << to_string(v);
}

}  // namespace tws
