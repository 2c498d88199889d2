// JSON forms of the TWS records for twscli: every field under the broker's own name, so a
// line on the tool's input or output reads like the API documentation. Unset doubles print
// as null, infinite ones as "Infinity", unset decimals as null, integers as they are (the
// API's 2147483647 included).
// Reading a record rejects unknown field names, so a typo never turns into a default.
#pragma once

#include <nlohmann/json.hpp>

#include "tws/records/bar_data.h"
#include "tws/records/contract.h"
#include "tws/records/execution.h"
#include "tws/records/historical_ticks.h"
#include "tws/records/order.h"
#include "tws/records/scanner.h"

namespace tws::tools {

using Json = nlohmann::ordered_json;

Json to_json(const Contract& c);
Json to_json(const ContractDetails& d);
Json to_json(const Order& o);
Json to_json(const OrderState& s);
Json to_json(const Execution& e);
Json to_json(const CommissionAndFeesReport& r);
Json to_json(const BarData& b);
Json to_json(const TickAttrib& a);
Json to_json(const std::vector<HistoricalTick>& ticks);
Json to_json(const std::vector<HistoricalTickBidAsk>& ticks);
Json to_json(const std::vector<HistoricalTickLast>& ticks);
Json to_json(const HistogramDataVector& data);
Json to_json(const TickAttribLast& a);
Json to_json(const TickAttribBidAsk& a);
Json decimal_json(const Decimal& d);
Json double_json(double v);

// Each throws std::invalid_argument naming the field when the JSON does not fit.
Contract contract_from_json(const Json& j);
Order order_from_json(const Json& j);
OrderCancel order_cancel_from_json(const Json& j);
ExecutionFilter execution_filter_from_json(const Json& j);
ScannerSubscription scanner_subscription_from_json(const Json& j);
TagValueList tag_values_from_json(const Json& j, const char* what);
Decimal decimal_from_json(const Json& j, const char* what);

}  // namespace tws::tools
