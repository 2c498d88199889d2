// The round-trip property both directions of the wire rely on: whatever a field list
// reads, the Writer writes in a form that reads back to the same thing. Checked as a fixed
// point of the encoding (encode(decode(encode(decode(body)))) == encode(decode(body))),
// so no record needs an equality of its own. A failure aborts with both encodings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tws/fields/all.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace tws::fuzz {

inline std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\0' ? std::string("|") : std::string(1, c);
  return out;
}

template <class M, class Walk>
void check_fixpoint(std::string_view body, int server_version, Walk walk, const char* name) {
  M first;
  wire::Reader r(body);
  try {
    walk(r, first, server_version);
  } catch (const wire::DecodeError&) {
    return;  // refused input is fine; only what is accepted must survive a round trip
  }
  wire::Writer w;
  w.begin();
  walk(w, first, server_version);
  const std::string once(w.payload());

  M second;
  wire::Reader again(once);
  try {
    walk(again, second, server_version);
  } catch (const wire::DecodeError& e) {
    std::fprintf(stderr, "%s: our own encoding does not decode: %s\n  %s\n", name, e.what(),
                 printable(once).c_str());
    std::abort();
  }
  if (!again.at_end()) {
    std::fprintf(stderr, "%s: our own encoding has fields left over\n  %s\n", name,
                 printable(once).c_str());
    std::abort();
  }
  w.begin();
  walk(w, second, server_version);
  if (w.payload() != once) {
    std::fprintf(stderr, "%s: round trip changed the message\n  first:  %s\n  second: %s\n", name,
                 printable(once).c_str(), printable(w.payload()).c_str());
    std::abort();
  }
}

using FixpointCheck = void (*)(std::string_view body, int server_version);

struct ListEntry {
  const char* name;
  int in_id;  // the incoming message id the decoder dispatches, or -1 for a request
  FixpointCheck check;
};

#define BROKERLINK_FUZZ_LIST(Type, list, in_id)                                     \
  ListEntry {                                                                       \
#Type, in_id, [](std::string_view body, int v) {                                  \
      check_fixpoint<fields::Type>(                                                   \
          body, v, [](auto& f, fields::Type& m, int sv) { fields::list(f, m, sv); }, \
          #Type);                                                                     \
    } \
  }

// Every field list: the messages the client decodes (with their ids) and the requests it
// encodes, which the simulator decodes.
inline const ListEntry kLists[] = {
    BROKERLINK_FUZZ_LIST(TickPrice, tick_price_fields, IN::TICK_PRICE),
    BROKERLINK_FUZZ_LIST(TickSize, tick_size_fields, IN::TICK_SIZE),
    BROKERLINK_FUZZ_LIST(TickGeneric, tick_generic_fields, IN::TICK_GENERIC),
    BROKERLINK_FUZZ_LIST(TickString, tick_string_fields, IN::TICK_STRING),
    BROKERLINK_FUZZ_LIST(TickSnapshotEnd, tick_snapshot_end_fields, IN::TICK_SNAPSHOT_END),
    BROKERLINK_FUZZ_LIST(TickReqParams, tick_req_params_fields, IN::TICK_REQ_PARAMS),
    BROKERLINK_FUZZ_LIST(MarketDataType, market_data_type_fields, IN::MARKET_DATA_TYPE),
    BROKERLINK_FUZZ_LIST(OrderStatus, order_status_fields, IN::ORDER_STATUS),
    BROKERLINK_FUZZ_LIST(ErrorMessage, error_message_fields, IN::ERR_MSG),
    BROKERLINK_FUZZ_LIST(OpenOrder, open_order_fields, IN::OPEN_ORDER),
    BROKERLINK_FUZZ_LIST(CompletedOrder, completed_order_fields, IN::COMPLETED_ORDER),
    BROKERLINK_FUZZ_LIST(VersionOnly, version_only_fields, IN::OPEN_ORDER_END),
    BROKERLINK_FUZZ_LIST(AccountValue, account_value_fields, IN::ACCT_VALUE),
    BROKERLINK_FUZZ_LIST(PortfolioValue, portfolio_value_fields, IN::PORTFOLIO_VALUE),
    BROKERLINK_FUZZ_LIST(AccountUpdateTime, account_update_time_fields, IN::ACCT_UPDATE_TIME),
    BROKERLINK_FUZZ_LIST(AccountDownloadEnd, account_download_end_fields, IN::ACCT_DOWNLOAD_END),
    BROKERLINK_FUZZ_LIST(AccountSummary, account_summary_fields, IN::ACCOUNT_SUMMARY),
    BROKERLINK_FUZZ_LIST(AccountSummaryEnd, account_summary_end_fields, IN::ACCOUNT_SUMMARY_END),
    BROKERLINK_FUZZ_LIST(Position, position_fields, IN::POSITION_DATA),
    BROKERLINK_FUZZ_LIST(AccountUpdateMulti, account_update_multi_fields, IN::ACCOUNT_UPDATE_MULTI),
    BROKERLINK_FUZZ_LIST(AccountUpdateMultiEnd, account_update_multi_end_fields,
                         IN::ACCOUNT_UPDATE_MULTI_END),
    BROKERLINK_FUZZ_LIST(PnL, pnl_fields, IN::PNL),
    BROKERLINK_FUZZ_LIST(PnLSingle, pnl_single_fields, IN::PNL_SINGLE),
    BROKERLINK_FUZZ_LIST(NextValidId, next_valid_id_fields, IN::NEXT_VALID_ID),
    BROKERLINK_FUZZ_LIST(ManagedAccounts, managed_accounts_fields, IN::MANAGED_ACCTS),
    BROKERLINK_FUZZ_LIST(CurrentTime, current_time_fields, IN::CURRENT_TIME),
    BROKERLINK_FUZZ_LIST(ContractData, contract_data_fields, IN::CONTRACT_DATA),
    BROKERLINK_FUZZ_LIST(ContractDataEnd, contract_data_end_fields, IN::CONTRACT_DATA_END),
    BROKERLINK_FUZZ_LIST(ExecutionData, execution_data_fields, IN::EXECUTION_DATA),
    BROKERLINK_FUZZ_LIST(ExecutionDataEnd, execution_data_end_fields, IN::EXECUTION_DATA_END),
    BROKERLINK_FUZZ_LIST(CommissionAndFees, commission_and_fees_fields,
                         IN::COMMISSION_AND_FEES_REPORT),
    BROKERLINK_FUZZ_LIST(HistoricalData, historical_data_fields, IN::HISTORICAL_DATA),
    BROKERLINK_FUZZ_LIST(HistoricalDataUpdate, historical_data_update_fields,
                         IN::HISTORICAL_DATA_UPDATE),
    BROKERLINK_FUZZ_LIST(RealTimeBar, real_time_bar_fields, IN::REAL_TIME_BARS),
    BROKERLINK_FUZZ_LIST(StartApi, start_api_fields, -1),
    BROKERLINK_FUZZ_LIST(ServerHello, server_hello_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqIds, req_ids_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqContractDetails, req_contract_details_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqMktData, req_mkt_data_fields, -1),
    BROKERLINK_FUZZ_LIST(CancelById, cancel_by_id_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqMarketDataType, req_market_data_type_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqRealTimeBars, req_real_time_bars_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqHistoricalData, req_historical_data_fields, -1),
    BROKERLINK_FUZZ_LIST(PlaceOrder, place_order_fields, -1),
    BROKERLINK_FUZZ_LIST(CancelOrder, cancel_order_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountUpdates, req_account_updates_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountSummary, req_account_summary_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqExecutions, req_executions_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqAutoOpenOrders, req_auto_open_orders_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqCompletedOrders, req_completed_orders_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountUpdatesMulti, req_account_updates_multi_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqPnL, req_pnl_fields, -1),
    BROKERLINK_FUZZ_LIST(ReqPnLSingle, req_pnl_single_fields, -1),
    BROKERLINK_FUZZ_LIST(CancelPnL, cancel_pnl_fields, -1),
};

#undef BROKERLINK_FUZZ_LIST

}  // namespace tws::fuzz
