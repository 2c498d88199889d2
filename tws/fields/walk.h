// Binds each message record to its field list, once for every user: the client encodes
// and decodes, the simulator and the fuzzers walk the other way, all through
// `walk(writer_or_reader, message, server_version)` (found by argument-dependent lookup),
// so nobody names a message's list but this table. The `...Ref` records are the requests
// over the caller's own records, encoded by the same lists.
#pragma once

#include "tws/fields/all.h"

namespace tws::fields {

// Generates one walk() overload per record type, each handing its three arguments unchanged to the
// list named beside that type. Two choices meet in a call: the record type selects the overload
// and so the list, while the type of f decides whether the fields are written or read. The record
// is a non-const reference in both cases, because a Reader fills it. The overloads live in the
// namespace of the message records, which is what lets a template such as check_fixpoint in
// tws::fuzz call walk() unqualified. The macro is local to the table and is undefined after the
// last row.
#define TWS_MESSAGE_FIELDS(Type, list)                  \
  template <class F>                                    \
  inline void walk(F& f, Type& m, int server_version) { \
    list(f, m, server_version);                         \
  }

// A type may have one row only: a second row for it, or for an alias of it, would define the same
// template twice and not compile. CancelById is an alias of VersionAndId, so its row serves both
// names. Several types may share a list, as ReqPnL and ReqPnLRef share req_pnl_fields, and that
// list must then accept either record. A message needs its row here before walk() can take it. For
// example, walk(w, m, v) with a CurrentTime calls current_time_fields, which visits the version
// and then the time.
TWS_MESSAGE_FIELDS(StartApi, start_api_fields)
TWS_MESSAGE_FIELDS(ServerHello, server_hello_fields)
TWS_MESSAGE_FIELDS(ReqIds, req_ids_fields)
TWS_MESSAGE_FIELDS(NextValidId, next_valid_id_fields)
TWS_MESSAGE_FIELDS(CurrentTime, current_time_fields)
TWS_MESSAGE_FIELDS(ManagedAccounts, managed_accounts_fields)
TWS_MESSAGE_FIELDS(ErrorMessage, error_message_fields)
TWS_MESSAGE_FIELDS(ReqContractDetails, req_contract_details_fields)
TWS_MESSAGE_FIELDS(ContractData, contract_data_fields)
TWS_MESSAGE_FIELDS(ContractDataEnd, contract_data_end_fields)
TWS_MESSAGE_FIELDS(ReqMktData, req_mkt_data_fields)
TWS_MESSAGE_FIELDS(CancelById, cancel_by_id_fields)
TWS_MESSAGE_FIELDS(ReqMarketDataType, req_market_data_type_fields)
TWS_MESSAGE_FIELDS(TickPrice, tick_price_fields)
TWS_MESSAGE_FIELDS(TickSize, tick_size_fields)
TWS_MESSAGE_FIELDS(TickString, tick_string_fields)
TWS_MESSAGE_FIELDS(TickReqParams, tick_req_params_fields)
TWS_MESSAGE_FIELDS(MarketDataType, market_data_type_fields)
TWS_MESSAGE_FIELDS(TickSnapshotEnd, tick_snapshot_end_fields)
TWS_MESSAGE_FIELDS(ReqHistoricalData, req_historical_data_fields)
TWS_MESSAGE_FIELDS(HistoricalData, historical_data_fields)
TWS_MESSAGE_FIELDS(HistoricalDataUpdate, historical_data_update_fields)
TWS_MESSAGE_FIELDS(ReqRealTimeBars, req_real_time_bars_fields)
TWS_MESSAGE_FIELDS(RealTimeBar, real_time_bar_fields)
TWS_MESSAGE_FIELDS(ReqAccountUpdates, req_account_updates_fields)
TWS_MESSAGE_FIELDS(AccountValue, account_value_fields)
TWS_MESSAGE_FIELDS(PortfolioValue, portfolio_value_fields)
TWS_MESSAGE_FIELDS(AccountUpdateTime, account_update_time_fields)
TWS_MESSAGE_FIELDS(AccountDownloadEnd, account_download_end_fields)
TWS_MESSAGE_FIELDS(ExecutionData, execution_data_fields)
TWS_MESSAGE_FIELDS(ExecutionDataEnd, execution_data_end_fields)
TWS_MESSAGE_FIELDS(CommissionAndFees, commission_and_fees_fields)
TWS_MESSAGE_FIELDS(PlaceOrder, place_order_fields)
TWS_MESSAGE_FIELDS(CancelOrder, cancel_order_fields)
TWS_MESSAGE_FIELDS(OpenOrder, open_order_fields)
TWS_MESSAGE_FIELDS(OrderStatus, order_status_fields)
TWS_MESSAGE_FIELDS(VersionOnly, version_only_fields)
TWS_MESSAGE_FIELDS(ReqAutoOpenOrders, req_auto_open_orders_fields)
TWS_MESSAGE_FIELDS(ReqCompletedOrders, req_completed_orders_fields)
TWS_MESSAGE_FIELDS(CompletedOrder, completed_order_fields)
TWS_MESSAGE_FIELDS(CompletedOrdersEnd, completed_orders_end_fields)
TWS_MESSAGE_FIELDS(ReqExecutions, req_executions_fields)
TWS_MESSAGE_FIELDS(ReqAccountSummary, req_account_summary_fields)
TWS_MESSAGE_FIELDS(AccountSummary, account_summary_fields)
TWS_MESSAGE_FIELDS(AccountSummaryEnd, account_summary_end_fields)
TWS_MESSAGE_FIELDS(Position, position_fields)
TWS_MESSAGE_FIELDS(ReqAccountUpdatesMulti, req_account_updates_multi_fields)
TWS_MESSAGE_FIELDS(AccountUpdateMulti, account_update_multi_fields)
TWS_MESSAGE_FIELDS(AccountUpdateMultiEnd, account_update_multi_end_fields)
TWS_MESSAGE_FIELDS(ReqPnL, req_pnl_fields)
TWS_MESSAGE_FIELDS(ReqPnLSingle, req_pnl_single_fields)
TWS_MESSAGE_FIELDS(CancelPnL, cancel_pnl_fields)
TWS_MESSAGE_FIELDS(PnL, pnl_fields)
TWS_MESSAGE_FIELDS(PnLSingle, pnl_single_fields)
TWS_MESSAGE_FIELDS(TickGeneric, tick_generic_fields)
TWS_MESSAGE_FIELDS(ReqById, req_by_id_fields)
TWS_MESSAGE_FIELDS(NoFields, no_fields)
TWS_MESSAGE_FIELDS(ReqHeadTimestamp, req_head_timestamp_fields)
TWS_MESSAGE_FIELDS(HeadTimestamp, head_timestamp_fields)
TWS_MESSAGE_FIELDS(ReqMarketRule, req_market_rule_fields)
TWS_MESSAGE_FIELDS(MarketRule, market_rule_fields)
TWS_MESSAGE_FIELDS(ReqMatchingSymbols, req_matching_symbols_fields)
TWS_MESSAGE_FIELDS(SymbolSamples, symbol_samples_fields)
TWS_MESSAGE_FIELDS(ReqSecDefOptParams, req_sec_def_opt_params_fields)
TWS_MESSAGE_FIELDS(SecDefOptParams, sec_def_opt_params_fields)
TWS_MESSAGE_FIELDS(ReqSmartComponents, req_smart_components_fields)
TWS_MESSAGE_FIELDS(SmartComponents, smart_components_fields)
TWS_MESSAGE_FIELDS(UserInfo, user_info_fields)
TWS_MESSAGE_FIELDS(FamilyCodes, family_codes_fields)
TWS_MESSAGE_FIELDS(NewsProviders, news_providers_fields)
TWS_MESSAGE_FIELDS(SoftDollarTiers, soft_dollar_tiers_fields)
TWS_MESSAGE_FIELDS(MktDepthExchanges, mkt_depth_exchanges_fields)
TWS_MESSAGE_FIELDS(ScannerParameters, scanner_parameters_fields)
TWS_MESSAGE_FIELDS(ReqAccountUpdatesRef, req_account_updates_fields)
TWS_MESSAGE_FIELDS(ReqAccountSummaryRef, req_account_summary_fields)
TWS_MESSAGE_FIELDS(ReqAccountUpdatesMultiRef, req_account_updates_multi_fields)
TWS_MESSAGE_FIELDS(ReqPnLRef, req_pnl_fields)
TWS_MESSAGE_FIELDS(ReqPnLSingleRef, req_pnl_single_fields)
TWS_MESSAGE_FIELDS(ReqHistoricalDataRef, req_historical_data_fields)
TWS_MESSAGE_FIELDS(ReqRealTimeBarsRef, req_real_time_bars_fields)
TWS_MESSAGE_FIELDS(ReqContractDetailsRef, req_contract_details_fields)
TWS_MESSAGE_FIELDS(ReqExecutionsRef, req_executions_fields)
TWS_MESSAGE_FIELDS(ReqMktDataRef, req_mkt_data_fields)
TWS_MESSAGE_FIELDS(PlaceOrderRef, place_order_fields)
TWS_MESSAGE_FIELDS(CancelOrderRef, cancel_order_fields)

#undef TWS_MESSAGE_FIELDS

}  // namespace tws::fields
