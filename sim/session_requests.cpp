// The requests a session answers, by the name the decoder gives them. A new request kind
// gets its handler in the file of the subsystem it serves and one line here.
#include "sim/session.h"

namespace twssim {

const std::unordered_map<std::string_view, Session::RequestHandler>& Session::request_handlers() {
  static const std::unordered_map<std::string_view, RequestHandler> table = {
      // connection
      {"startApi", &Session::start_api},
      {"reqIds", &Session::next_ids},
      {"reqCurrentTime", &Session::current_time},
      // contracts
      {"reqContractDetails", &Session::contract_details},
      // market data
      {"reqMktData", &Session::market_data},
      {"cancelMktData", &Session::cancel_market_data},
      {"reqMarketDataType", &Session::market_data_type},
      // realtime bars and history
      {"reqRealTimeBars", &Session::realtime_bars},
      {"cancelRealTimeBars", &Session::cancel_realtime_bars},
      {"reqHistoricalData", &Session::historical_data},
      {"cancelHistoricalData", &Session::cancel_historical_data},
      // orders
      {"placeOrder", &Session::place_order},
      {"cancelOrder", &Session::cancel_order},
      {"reqOpenOrders", &Session::open_orders},
      {"reqAllOpenOrders", &Session::all_open_orders},
      {"reqAutoOpenOrders", &Session::auto_open_orders},
      {"reqCompletedOrders", &Session::completed_orders},
      {"reqExecutions", &Session::executions},
      // account
      {"reqAccountUpdates", &Session::account_updates},
      {"reqPositions", &Session::positions},
      {"cancelPositions", &Session::cancel_positions},
      {"reqAccountSummary", &Session::account_summary},
      {"cancelAccountSummary", &Session::cancel_account_summary},
      {"reqAccountUpdatesMulti", &Session::account_updates_multi},
      {"cancelAccountUpdatesMulti", &Session::cancel_account_updates_multi},
      {"reqPnL", &Session::pnl},
      {"cancelPnL", &Session::cancel_pnl},
      {"reqPnLSingle", &Session::pnl_single},
      {"cancelPnLSingle", &Session::cancel_pnl_single},
  };
  return table;
}

}  // namespace twssim
