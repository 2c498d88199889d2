// The requests a session answers, one row per kind. A new request kind is a row here and its
// handler in the file of the subsystem it serves (declared in session.h).
#include <algorithm>
#include <string_view>

#include "sim/request_decode.h"
#include "sim/request_registry.h"
#include "sim/session.h"

namespace twssim {

using tws::OUT;

// A friend of Session: the rows name its private handlers.
struct RequestRegistry {
  static constexpr RequestKind kinds[] = {
      // connection
      {OUT::START_API, "startApi", decode_as<tf::StartApi>, &Session::start_api},
      {OUT::REQ_IDS, "reqIds", decode_as<tf::ReqIds>, &Session::next_ids},
      {OUT::REQ_CURRENT_TIME, "reqCurrentTime", decode_as<tf::VersionOnly>, &Session::current_time},
      // contracts
      {OUT::REQ_CONTRACT_DATA, "reqContractDetails", decode_as<tf::ReqContractDetails>,
       &Session::contract_details, &Latency::contract_details},
      // market data
      {OUT::REQ_MKT_DATA, "reqMktData", decode_as<tf::ReqMktData>, &Session::market_data},
      {OUT::CANCEL_MKT_DATA, "cancelMktData", decode_as<tf::CancelById>,
       &Session::cancel_market_data},
      {OUT::REQ_MARKET_DATA_TYPE, "reqMarketDataType", decode_as<tf::ReqMarketDataType>,
       &Session::market_data_type},
      // realtime bars and history
      {OUT::REQ_REAL_TIME_BARS, "reqRealTimeBars", decode_as<tf::ReqRealTimeBars>,
       &Session::realtime_bars},
      {OUT::CANCEL_REAL_TIME_BARS, "cancelRealTimeBars", decode_as<tf::CancelById>,
       &Session::cancel_realtime_bars},
      {OUT::REQ_HISTORICAL_DATA, "reqHistoricalData", decode_as<tf::ReqHistoricalData>,
       &Session::historical_data, &Latency::history},
      {OUT::CANCEL_HISTORICAL_DATA, "cancelHistoricalData", decode_as<tf::CancelById>,
       &Session::cancel_historical_data},
      // orders
      {OUT::PLACE_ORDER, "placeOrder", decode_as<tf::PlaceOrder>, &Session::place_order},
      {OUT::CANCEL_ORDER, "cancelOrder", decode_as<tf::CancelOrder>, &Session::cancel_order},
      {OUT::REQ_OPEN_ORDERS, "reqOpenOrders", decode_as<tf::VersionOnly>, &Session::open_orders},
      {OUT::REQ_ALL_OPEN_ORDERS, "reqAllOpenOrders", decode_as<tf::VersionOnly>,
       &Session::all_open_orders},
      {OUT::REQ_AUTO_OPEN_ORDERS, "reqAutoOpenOrders", decode_as<tf::ReqAutoOpenOrders>,
       &Session::auto_open_orders},
      {OUT::REQ_COMPLETED_ORDERS, "reqCompletedOrders", decode_as<tf::ReqCompletedOrders>,
       &Session::completed_orders},
      {OUT::REQ_EXECUTIONS, "reqExecutions", decode_as<tf::ReqExecutions>, &Session::executions},
      // account
      {OUT::REQ_ACCT_DATA, "reqAccountUpdates", decode_as<tf::ReqAccountUpdates>,
       &Session::account_updates},
      {OUT::REQ_POSITIONS, "reqPositions", decode_as<tf::VersionOnly>, &Session::positions},
      {OUT::CANCEL_POSITIONS, "cancelPositions", decode_as<tf::VersionOnly>,
       &Session::cancel_positions},
      {OUT::REQ_ACCOUNT_SUMMARY, "reqAccountSummary", decode_as<tf::ReqAccountSummary>,
       &Session::account_summary},
      {OUT::CANCEL_ACCOUNT_SUMMARY, "cancelAccountSummary", decode_as<tf::CancelById>,
       &Session::cancel_account_summary},
      {OUT::REQ_ACCOUNT_UPDATES_MULTI, "reqAccountUpdatesMulti",
       decode_as<tf::ReqAccountUpdatesMulti>, &Session::account_updates_multi},
      {OUT::CANCEL_ACCOUNT_UPDATES_MULTI, "cancelAccountUpdatesMulti", decode_as<tf::CancelById>,
       &Session::cancel_account_updates_multi},
      {OUT::REQ_PNL, "reqPnL", decode_as<tf::ReqPnL>, &Session::pnl},
      {OUT::CANCEL_PNL, "cancelPnL", decode_as<tf::CancelPnL>, &Session::cancel_pnl},
      {OUT::REQ_PNL_SINGLE, "reqPnLSingle", decode_as<tf::ReqPnLSingle>, &Session::pnl_single},
      {OUT::CANCEL_PNL_SINGLE, "cancelPnLSingle", decode_as<tf::CancelPnL>,
       &Session::cancel_pnl_single},
  };

  // Every row decodes and answers, and no id or name is read two ways.
  static constexpr bool well_formed() {
    for (std::size_t a = 0; a < std::size(kinds); ++a) {
      if (!kinds[a].decode || !kinds[a].handle) return false;
      for (std::size_t b = a + 1; b < std::size(kinds); ++b)
        if (kinds[a].msg_id == kinds[b].msg_id ||
            std::string_view(kinds[a].name) == std::string_view(kinds[b].name))
          return false;
    }
    return true;
  }
};
static_assert(RequestRegistry::well_formed(),
              "each request kind: one id, one name, a decoder and a handler");

std::span<const RequestKind> request_kinds() {
  return RequestRegistry::kinds;
}

const RequestKind* find_request_kind(int msg_id) {
  const auto kinds = request_kinds();
  const auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const RequestKind& k) { return k.msg_id == msg_id; });
  return it == kinds.end() ? nullptr : &*it;
}

Request decode_request(int msg_id, tws::wire::Reader& r, int server_version) {
  Request q;
  q.msg_id = msg_id;
  const RequestKind* kind = find_request_kind(msg_id);
  if (!kind) return q;
  kind->decode(q, r, server_version);
  q.kind = kind;
  q.name = kind->name;
  q.json["msg"] = q.name;
  return q;
}

const std::vector<std::string_view>& request_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& k : request_kinds()) v.push_back(k.name);
    return v;
  }();
  return names;
}

}  // namespace twssim
