// Maps each message record to its shared field list, so the simulator encodes and decodes
// every message with `walk(writer_or_reader, message, server_version)` and never spells a
// field order of its own.
#pragma once

#include "tws/fields/all.h"

namespace twssim {

namespace tf = tws::fields;

#define TWSSIM_WALK(Type, list)         \
  template <class F>                    \
  void walk(F& f, tf::Type& m, int v) { \
    tf::list(f, m, v);                  \
  }

TWSSIM_WALK(StartApi, start_api_fields)
TWSSIM_WALK(ServerHello, server_hello_fields)
TWSSIM_WALK(ReqIds, req_ids_fields)
TWSSIM_WALK(NextValidId, next_valid_id_fields)
TWSSIM_WALK(CurrentTime, current_time_fields)
TWSSIM_WALK(ManagedAccounts, managed_accounts_fields)
TWSSIM_WALK(ErrorMessage, error_message_fields)
TWSSIM_WALK(ReqContractDetails, req_contract_details_fields)
TWSSIM_WALK(ContractData, contract_data_fields)
TWSSIM_WALK(ContractDataEnd, contract_data_end_fields)
TWSSIM_WALK(ReqMktData, req_mkt_data_fields)
TWSSIM_WALK(CancelById, cancel_by_id_fields)
TWSSIM_WALK(ReqMarketDataType, req_market_data_type_fields)
TWSSIM_WALK(TickPrice, tick_price_fields)
TWSSIM_WALK(TickSize, tick_size_fields)
TWSSIM_WALK(TickString, tick_string_fields)
TWSSIM_WALK(TickReqParams, tick_req_params_fields)
TWSSIM_WALK(MarketDataType, market_data_type_fields)
TWSSIM_WALK(TickSnapshotEnd, tick_snapshot_end_fields)
TWSSIM_WALK(ReqHistoricalData, req_historical_data_fields)
TWSSIM_WALK(HistoricalData, historical_data_fields)
TWSSIM_WALK(HistoricalDataUpdate, historical_data_update_fields)
TWSSIM_WALK(ReqRealTimeBars, req_real_time_bars_fields)
TWSSIM_WALK(RealTimeBar, real_time_bar_fields)
TWSSIM_WALK(ReqAccountUpdates, req_account_updates_fields)
TWSSIM_WALK(AccountValue, account_value_fields)
TWSSIM_WALK(PortfolioValue, portfolio_value_fields)
TWSSIM_WALK(AccountUpdateTime, account_update_time_fields)
TWSSIM_WALK(AccountDownloadEnd, account_download_end_fields)
TWSSIM_WALK(ExecutionData, execution_data_fields)
TWSSIM_WALK(ExecutionDataEnd, execution_data_end_fields)
TWSSIM_WALK(CommissionAndFees, commission_and_fees_fields)
TWSSIM_WALK(PlaceOrder, place_order_fields)
TWSSIM_WALK(CancelOrder, cancel_order_fields)
TWSSIM_WALK(OpenOrder, open_order_fields)
TWSSIM_WALK(OrderStatus, order_status_fields)
TWSSIM_WALK(VersionOnly, version_only_fields)
TWSSIM_WALK(ReqAutoOpenOrders, req_auto_open_orders_fields)
TWSSIM_WALK(ReqCompletedOrders, req_completed_orders_fields)
TWSSIM_WALK(CompletedOrder, completed_order_fields)
TWSSIM_WALK(CompletedOrdersEnd, completed_orders_end_fields)
TWSSIM_WALK(ReqExecutions, req_executions_fields)
TWSSIM_WALK(ReqAccountSummary, req_account_summary_fields)
TWSSIM_WALK(AccountSummary, account_summary_fields)
TWSSIM_WALK(AccountSummaryEnd, account_summary_end_fields)
TWSSIM_WALK(Position, position_fields)
TWSSIM_WALK(ReqAccountUpdatesMulti, req_account_updates_multi_fields)
TWSSIM_WALK(AccountUpdateMulti, account_update_multi_fields)
TWSSIM_WALK(AccountUpdateMultiEnd, account_update_multi_end_fields)
TWSSIM_WALK(ReqPnL, req_pnl_fields)
TWSSIM_WALK(ReqPnLSingle, req_pnl_single_fields)
TWSSIM_WALK(CancelPnL, cancel_pnl_fields)
TWSSIM_WALK(PnL, pnl_fields)
TWSSIM_WALK(PnLSingle, pnl_single_fields)

#undef TWSSIM_WALK

}  // namespace twssim
