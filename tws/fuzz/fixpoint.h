// The round-trip property both directions of the wire rely on: whatever a field list
// reads, the Writer writes in a form that reads back to the same thing. Checked as a fixed
// point of the encoding (encode(decode(encode(decode(body)))) == encode(decode(body))),
// so no record needs an equality of its own. A failure aborts with both encodings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tws/fields/walk.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace tws::fuzz {

// Decodes a body into a record, encodes it, then repeats both steps on the result and compares the
// two encodings byte for byte. The table at the end pairs each message type with a plain function
// pointer to its own instance of that check, so a fuzzer can pick a row by index and run it
// without knowing the record type. A row's incoming id lets the caller also pass the same body to
// the decoder. Input refused at the first decode ends the check quietly, while any later
// disagreement prints a report and aborts the process.
inline std::string printable(std::string_view s) {
  std::string out;
  // A zero byte ends each field on the wire, so the fields 1 and 5 print as "1|5|". A bar inside a
  // text looks the same, which is acceptable because the result is only printed.
  for (char c : s) out += c == '\0' ? std::string("|") : std::string(1, c);
  return out;
}

// The first encoding is not compared with the body, since valid input may be spelled differently
// from what the Writer produces: an empty integer field reads as 0 and is sent as a number. All
// four walks must use the same server_version, or version-dependent fields would shift.
template <class M>
void check_fixpoint(std::string_view body, int server_version, const char* name) {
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
  // An owned copy, because w starts a new message below while this text is still being read and
  // compared.
  const std::string once(w.payload());

  M second;
  wire::Reader again(once);
  try {
    // The input is now the Writer's own output, so a refusal here is a failure and not bad input.
    walk(again, second, server_version);
  } catch (const wire::DecodeError& e) {
    std::fprintf(stderr, "%s: our own encoding does not decode: %s\n  %s\n", name, e.what(),
                 printable(once).c_str());
    std::abort();
  }
  // The Reader stops where the list stops and does not object to what remains, so unread fields
  // have to be checked for separately.
  if (!again.at_end()) {
    std::fprintf(stderr, "%s: our own encoding has fields left over\n  %s\n", name,
                 printable(once).c_str());
    std::abort();
  }
  w.begin();
  walk(w, second, server_version);
  // Comparing text also works for values where == would mislead, such as NaN, which is unequal to
  // itself. Whatever the first decode normalised is already the same on both sides, so only later
  // changes count.
  if (w.payload() != once) {
    std::fprintf(stderr, "%s: round trip changed the message\n  first:  %s\n  second: %s\n", name,
                 printable(once).c_str(), printable(w.payload()).c_str());
    std::abort();
  }
}

using FixpointCheck = void (*)(std::string_view body, int server_version);

// Callers may select a row by its index, as the body fuzzer does with its first input byte, so
// inserting or moving rows changes which message a saved input exercises.
struct ListEntry {
  const char* name;
  int in_id;  // the incoming message id the decoder dispatches, or -1 for a request
  FixpointCheck check;
};

// The type's name is used both as the template argument and, quoted, as the label in reports. The
// lambda captures nothing, which is what allows it to convert to a FixpointCheck pointer.
#define BROKERLINK_FUZZ_LIST(Type, in_id)                                                  \
  ListEntry {                                                                              \
#Type, in_id,                                                                          \
        [](std::string_view body, int v) { check_fixpoint<fields::Type>(body, v, #Type); } \
  }

// Every field list: the messages the client decodes (with their ids) and the requests it
// encodes, which the simulator decodes.
inline const ListEntry kLists[] = {
    BROKERLINK_FUZZ_LIST(TickPrice, IN::TICK_PRICE),
    BROKERLINK_FUZZ_LIST(TickSize, IN::TICK_SIZE),
    BROKERLINK_FUZZ_LIST(TickGeneric, IN::TICK_GENERIC),
    BROKERLINK_FUZZ_LIST(TickString, IN::TICK_STRING),
    BROKERLINK_FUZZ_LIST(TickSnapshotEnd, IN::TICK_SNAPSHOT_END),
    BROKERLINK_FUZZ_LIST(TickReqParams, IN::TICK_REQ_PARAMS),
    BROKERLINK_FUZZ_LIST(MarketDataType, IN::MARKET_DATA_TYPE),
    BROKERLINK_FUZZ_LIST(OrderStatus, IN::ORDER_STATUS),
    BROKERLINK_FUZZ_LIST(ErrorMessage, IN::ERR_MSG),
    BROKERLINK_FUZZ_LIST(OpenOrder, IN::OPEN_ORDER),
    BROKERLINK_FUZZ_LIST(CompletedOrder, IN::COMPLETED_ORDER),
    BROKERLINK_FUZZ_LIST(VersionOnly, IN::OPEN_ORDER_END),
    BROKERLINK_FUZZ_LIST(AccountValue, IN::ACCT_VALUE),
    BROKERLINK_FUZZ_LIST(PortfolioValue, IN::PORTFOLIO_VALUE),
    BROKERLINK_FUZZ_LIST(AccountUpdateTime, IN::ACCT_UPDATE_TIME),
    BROKERLINK_FUZZ_LIST(AccountDownloadEnd, IN::ACCT_DOWNLOAD_END),
    BROKERLINK_FUZZ_LIST(AccountSummary, IN::ACCOUNT_SUMMARY),
    BROKERLINK_FUZZ_LIST(AccountSummaryEnd, IN::ACCOUNT_SUMMARY_END),
    BROKERLINK_FUZZ_LIST(Position, IN::POSITION_DATA),
    BROKERLINK_FUZZ_LIST(AccountUpdateMulti, IN::ACCOUNT_UPDATE_MULTI),
    BROKERLINK_FUZZ_LIST(AccountUpdateMultiEnd, IN::ACCOUNT_UPDATE_MULTI_END),
    BROKERLINK_FUZZ_LIST(PnL, IN::PNL),
    BROKERLINK_FUZZ_LIST(PnLSingle, IN::PNL_SINGLE),
    BROKERLINK_FUZZ_LIST(NextValidId, IN::NEXT_VALID_ID),
    BROKERLINK_FUZZ_LIST(ManagedAccounts, IN::MANAGED_ACCTS),
    BROKERLINK_FUZZ_LIST(CurrentTime, IN::CURRENT_TIME),
    BROKERLINK_FUZZ_LIST(ContractData, IN::CONTRACT_DATA),
    BROKERLINK_FUZZ_LIST(ContractDataEnd, IN::CONTRACT_DATA_END),
    BROKERLINK_FUZZ_LIST(ExecutionData, IN::EXECUTION_DATA),
    BROKERLINK_FUZZ_LIST(ExecutionDataEnd, IN::EXECUTION_DATA_END),
    BROKERLINK_FUZZ_LIST(CommissionAndFees, IN::COMMISSION_AND_FEES_REPORT),
    BROKERLINK_FUZZ_LIST(HistoricalData, IN::HISTORICAL_DATA),
    BROKERLINK_FUZZ_LIST(HistoricalDataUpdate, IN::HISTORICAL_DATA_UPDATE),
    BROKERLINK_FUZZ_LIST(RealTimeBar, IN::REAL_TIME_BARS),
    BROKERLINK_FUZZ_LIST(HistoricalTicks, IN::HISTORICAL_TICKS),
    BROKERLINK_FUZZ_LIST(HistoricalTicksBidAsk, IN::HISTORICAL_TICKS_BID_ASK),
    BROKERLINK_FUZZ_LIST(HistoricalTicksLast, IN::HISTORICAL_TICKS_LAST),
    BROKERLINK_FUZZ_LIST(HistogramData, IN::HISTOGRAM_DATA),
    BROKERLINK_FUZZ_LIST(StartApi, -1),
    BROKERLINK_FUZZ_LIST(ServerHello, -1),
    BROKERLINK_FUZZ_LIST(ReqIds, -1),
    BROKERLINK_FUZZ_LIST(ReqContractDetails, -1),
    BROKERLINK_FUZZ_LIST(ReqMktData, -1),
    BROKERLINK_FUZZ_LIST(CancelById, -1),
    BROKERLINK_FUZZ_LIST(ReqMarketDataType, -1),
    BROKERLINK_FUZZ_LIST(ReqRealTimeBars, -1),
    BROKERLINK_FUZZ_LIST(ReqHistoricalData, -1),
    BROKERLINK_FUZZ_LIST(ReqHistoricalTicks, -1),
    BROKERLINK_FUZZ_LIST(ReqHistogramData, -1),
    BROKERLINK_FUZZ_LIST(PlaceOrder, -1),
    BROKERLINK_FUZZ_LIST(CancelOrder, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountUpdates, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountSummary, -1),
    BROKERLINK_FUZZ_LIST(ReqExecutions, -1),
    BROKERLINK_FUZZ_LIST(ReqAutoOpenOrders, -1),
    BROKERLINK_FUZZ_LIST(ReqCompletedOrders, -1),
    BROKERLINK_FUZZ_LIST(ReqAccountUpdatesMulti, -1),
    BROKERLINK_FUZZ_LIST(ReqPnL, -1),
    BROKERLINK_FUZZ_LIST(ReqPnLSingle, -1),
    BROKERLINK_FUZZ_LIST(CancelPnL, -1),
};

#undef BROKERLINK_FUZZ_LIST

}  // namespace tws::fuzz
