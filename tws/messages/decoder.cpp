/*
 * Decodes a frame payload into a record and hands the record's members to the matching EWrapper
 * callback. dispatch() tries the quick tick price reader first and otherwise leaves the payload to
 * decode(), which switches on the message id and runs that message's field list over a Reader.
 * Checks and text conversions come before the first call(), because call() sets callback_, and
 * dispatch() uses that to tell a bad message from a failing callback. Callbacks receive references
 * into records that later messages overwrite, so a wrapper must copy what it wants to keep.
 */
#include "tws/messages/decoder.h"

#include <charconv>
#include <climits>

#include "tws/fields/walk.h"
#include "tws/messages/tick_price_reader.h"
#include "tws/wire/reader.h"

namespace tws::messages {

// No try block per callback: it would stop the callback's inlining into the decode path.
// dispatch() tells the two kinds of exceptions apart by whether a callback was entered.
template <class Fn>
inline void Decoder::call(const char* name, Fn&& fn) {
  // Set before fn() runs, so a throw from inside finds the name in place. It is not cleared on
  // return: anything thrown later in the same message is blamed on this callback. The pointer also
  // ends up in CallbackError, so pass string literals.
  callback_ = name;
  fn();
}

namespace {

// Takes code points up to 0xFFFF, all that four hex digits can express, so three bytes are enough.
// For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC: the top 4 bits, the middle 6 and
// the low 6.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Request ids travel in long fields but reach callbacks that take an int; one beyond int
// is garbage, not an id to wrap around into someone else's request.
int int_id(long id) {
  // Test before the cast: with a 64-bit long, 4294967298 would otherwise turn into request 2. Call
  // this before call(), or the DecodeError would be reported as a CallbackError.
  if (id < INT_MIN || id > INT_MAX)
    throw wire::DecodeError("request id out of integer range: " + std::to_string(id));
  return static_cast<int>(id);
}

// Back to a fresh record by copying one: unlike assigning a temporary, copying keeps the
// capacity of every string, so the next message of the kind decodes without allocating.
// First the parker sheds big buffers (a huge message leaves nothing huge behind) and hands
// the elements of the record's lists to the spares (copying would destroy them).
template <class T>
void reset(T& m, int server_version) {
  // Built once per record type, on first use, and only copied from afterwards.
  static const T kFresh{};
  wire::ListParker parker;
  // Must come before the assignment, while the lists still hold their elements. Pass the same
  // version as the decode that follows, so that both walk the record alike.
  fields::walk(parker, m, server_version);
  m = kFresh;
}

}  // namespace

std::string& unescape_unicode(std::string& text) {
  // Texts without an escape return here unchanged, with no second string built.
  if (text.find("\\u") == std::string::npos) return text;
  std::string out;
  // The result is never longer than the input, since six characters of escape become at most three
  // bytes, so this one reservation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned cp = 0;
    if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
      const char* first = text.data() + i + 2;
      auto [ptr, ec] = std::from_chars(first, first + 4, cp, 16);
      if (ec == std::errc() && ptr == first + 4) {
        append_utf8(out, cp);
        // Skips five characters here and the sixth through the loop's own ++i.
        i += 5;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  text.swap(out);
  return text;
}

// Shared by the quick path in dispatch() and the TICK_PRICE case in decode(), so both make the
// same calls in the same order.
[[gnu::always_inline]] inline void Decoder::deliver_tick_price(const fields::TickPrice& m) {
  TickAttrib attrib;
  // One bit per flag: a mask of 5 sets canAutoExecute and preOpen and leaves pastLimit false.
  attrib.canAutoExecute = (m.attrMask & 1) != 0;
  attrib.pastLimit = (m.attrMask & 2) != 0;
  attrib.preOpen = (m.attrMask & 4) != 0;
  call("tickPrice", [&] { wrapper_.tickPrice(m.reqId, m.tickType, m.price, attrib); });
  // The size that rides on a price tick is delivered as its own size tick, after it.
  const int size_tick = TickTypeEnum::size_tick_for(m.tickType);
  // A version 1 message, or a tick type for which size_tick_for() gives a negative result, yields
  // the price callback alone. If tickPrice throws, the size tick is not delivered either.
  if (m.version >= 2 && size_tick >= 0) {
    call("tickSize", [&] { wrapper_.tickSize(m.reqId, size_tick, m.size); });
  }
}

int Decoder::dispatch(std::string_view payload) {
  // Still holds the last callback of the previous message. Without clearing it, a decode error in
  // this one would be reported as a failure of that callback.
  callback_ = nullptr;
  try {
    // Tick prices are most of a stream: their own reader first, outside the big switch.
    if (payload.size() > 2 && payload[0] == '1' && payload[1] == '\0') {
      // The test for '1' followed by a null byte matches the entire id field, so ids such as 10 or
      // 12 don't get in here. The length check comes first because it guards both index reads.
      fields::TickPrice m;
      // If the quick reader declines, its partly filled record is dropped and decode() starts
      // again from the full payload. No callback has run by then, so nothing is delivered twice.
      if (read_tick_price(payload.substr(2), m)) {
        deliver_tick_price(m);
        return IN::TICK_PRICE;
      }
    }
    return decode(payload);
  } catch (...) {
    // Messages are decoded whole before their first callback, so an exception after one
    // was entered came out of a callback.
    if (callback_ == nullptr) throw;
    const char* name = callback_;
    // Rethrows the current exception just to sort it by type. CallbackError has to be caught
    // first: it is also a std::exception and would otherwise be wrapped again under this name. The
    // others are replaced by a CallbackError that keeps the text of what(), or a fixed text if the
    // exception has none.
    try {
      throw;
    } catch (const CallbackError&) {
      throw;
    } catch (const std::exception& e) {
      throw CallbackError(name, e.what());
    } catch (...) {
      throw CallbackError(name, "unknown exception");
    }
  }
}

int Decoder::decode(std::string_view payload) {
  wire::Reader r(payload);
  const int id = r.read_int();
  // One copy of the version serves both reset() and the field list of this message.
  const int v = server_version_;
  switch (id) {
    case IN::TICK_PRICE: {
      fields::TickPrice m;
      fields::tick_price_fields(r, m, v);
      deliver_tick_price(m);
      break;
    }
    case IN::TICK_SIZE: {
      fields::TickSize m;
      fields::tick_size_fields(r, m, v);
      call("tickSize", [&] { wrapper_.tickSize(m.reqId, m.tickType, m.size); });
      break;
    }
    case IN::TICK_GENERIC: {
      fields::TickGeneric m;
      fields::tick_generic_fields(r, m, v);
      call("tickGeneric", [&] { wrapper_.tickGeneric(m.reqId, m.tickType, m.value); });
      break;
    }
    case IN::TICK_STRING: {
      // The reference matters: a plain auto would copy the member, and the string capacity kept
      // from earlier messages would be of no use.
      auto& m = tick_string_;
      fields::tick_string_fields(r, m, v);
      call("tickString", [&] { wrapper_.tickString(m.reqId, m.tickType, m.value); });
      break;
    }
    case IN::TICK_SNAPSHOT_END: {
      fields::TickSnapshotEnd m;
      fields::tick_snapshot_end_fields(r, m, v);
      // Converted outside the lambda on purpose, so a bad id throws while callback_ is still null
      // and reaches the caller as a DecodeError. The other cases with an int request id do the
      // same.
      const int req_id = int_id(m.reqId);
      call("tickSnapshotEnd", [&] { wrapper_.tickSnapshotEnd(req_id); });
      break;
    }
    case IN::TICK_REQ_PARAMS: {
      auto& m = tick_req_params_;
      fields::tick_req_params_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("tickReqParams", [&] {
        wrapper_.tickReqParams(req_id, m.minTick, m.bboExchange, m.snapshotPermissions);
      });
      break;
    }
    case IN::MARKET_DATA_TYPE: {
      fields::MarketDataType m;
      fields::market_data_type_fields(r, m, v);
      call("marketDataType", [&] { wrapper_.marketDataType(m.reqId, m.marketDataType); });
      break;
    }
    case IN::ORDER_STATUS: {
      auto& m = order_status_;
      fields::order_status_fields(r, m, v);
      call("orderStatus", [&] {
        wrapper_.orderStatus(m.orderId, m.status, m.filled, m.remaining, m.avgFillPrice, m.permId,
                             m.parentId, m.lastFillPrice, m.clientId, m.whyHeld, m.mktCapPrice);
      });
      break;
    }
    case IN::ERR_MSG: {
      auto& m = error_;
      fields::error_message_fields(r, m, v);
      // Both texts are converted in place in the member record, before the callback sees them.
      unescape_unicode(m.errorString);
      unescape_unicode(m.advancedOrderRejectJson);
      const int req_id = int_id(m.id);
      call("error", [&] {
        wrapper_.error(req_id, 0, m.errorCode, m.errorString, m.advancedOrderRejectJson);
      });
      break;
    }
    case IN::OPEN_ORDER: {
      auto& m = open_order_;
      // Needed before reading: a member that the field list leaves alone for this message would
      // otherwise still show the previous order's value.
      reset(m, v);
      fields::open_order_fields(r, m, v);
      // The id argument is taken from the order itself, so the two agree.
      call("openOrder",
           [&] { wrapper_.openOrder(m.order.orderId, m.contract, m.order, m.orderState); });
      break;
    }
    case IN::COMPLETED_ORDER: {
      auto& m = completed_order_;
      reset(m, v);
      fields::completed_order_fields(r, m, v);
      call("completedOrder", [&] { wrapper_.completedOrder(m.contract, m.order, m.orderState); });
      break;
    }
    case IN::COMPLETED_ORDERS_END: {
      fields::CompletedOrdersEnd m;
      fields::completed_orders_end_fields(r, m, v);
      call("completedOrdersEnd", [&] { wrapper_.completedOrdersEnd(); });
      break;
    }
    case IN::OPEN_ORDER_END: {
      fields::VersionOnly m;
      // The record isn't used afterwards, but reading it means a malformed message throws before
      // the callback is made.
      fields::version_only_fields(r, m, v);
      call("openOrderEnd", [&] { wrapper_.openOrderEnd(); });
      break;
    }
    case IN::ACCT_VALUE: {
      auto& m = account_value_;
      fields::account_value_fields(r, m, v);
      call("updateAccountValue",
           [&] { wrapper_.updateAccountValue(m.key, m.val, m.currency, m.accountName); });
      break;
    }
    case IN::PORTFOLIO_VALUE: {
      auto& m = portfolio_value_;
      reset(m, v);
      fields::portfolio_value_fields(r, m, v);
      call("updatePortfolio", [&] {
        wrapper_.updatePortfolio(m.contract, m.position, m.marketPrice, m.marketValue,
                                 m.averageCost, m.unrealizedPNL, m.realizedPNL, m.accountName);
      });
      break;
    }
    case IN::ACCT_UPDATE_TIME: {
      auto& m = account_update_time_;
      fields::account_update_time_fields(r, m, v);
      call("updateAccountTime", [&] { wrapper_.updateAccountTime(m.timeStamp); });
      break;
    }
    case IN::ACCT_DOWNLOAD_END: {
      auto& m = account_download_end_;
      fields::account_download_end_fields(r, m, v);
      call("accountDownloadEnd", [&] { wrapper_.accountDownloadEnd(m.accountName); });
      break;
    }
    case IN::ACCOUNT_SUMMARY: {
      auto& m = account_summary_;
      fields::account_summary_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("accountSummary",
           [&] { wrapper_.accountSummary(req_id, m.account, m.tag, m.value, m.currency); });
      break;
    }
    case IN::ACCOUNT_SUMMARY_END: {
      fields::AccountSummaryEnd m;
      fields::account_summary_end_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("accountSummaryEnd", [&] { wrapper_.accountSummaryEnd(req_id); });
      break;
    }
    case IN::POSITION_DATA: {
      auto& m = position_;
      reset(m, v);
      fields::position_fields(r, m, v);
      call("position", [&] { wrapper_.position(m.account, m.contract, m.position, m.avgCost); });
      break;
    }
    case IN::POSITION_END: {
      fields::VersionOnly m;
      fields::version_only_fields(r, m, v);
      call("positionEnd", [&] { wrapper_.positionEnd(); });
      break;
    }
    case IN::ACCOUNT_UPDATE_MULTI: {
      auto& m = account_update_multi_;
      fields::account_update_multi_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("accountUpdateMulti", [&] {
        wrapper_.accountUpdateMulti(req_id, m.account, m.modelCode, m.key, m.value, m.currency);
      });
      break;
    }
    case IN::ACCOUNT_UPDATE_MULTI_END: {
      fields::AccountUpdateMultiEnd m;
      fields::account_update_multi_end_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("accountUpdateMultiEnd", [&] { wrapper_.accountUpdateMultiEnd(req_id); });
      break;
    }
    case IN::PNL: {
      fields::PnL m;
      fields::pnl_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("pnl", [&] { wrapper_.pnl(req_id, m.dailyPnL, m.unrealizedPnL, m.realizedPnL); });
      break;
    }
    case IN::PNL_SINGLE: {
      fields::PnLSingle m;
      fields::pnl_single_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("pnlSingle", [&] {
        wrapper_.pnlSingle(req_id, m.pos, m.dailyPnL, m.unrealizedPnL, m.realizedPnL, m.value);
      });
      break;
    }
    case IN::NEXT_VALID_ID: {
      fields::NextValidId m;
      fields::next_valid_id_fields(r, m, v);
      call("nextValidId", [&] { wrapper_.nextValidId(m.orderId); });
      break;
    }
    case IN::MANAGED_ACCTS: {
      auto& m = managed_accounts_;
      fields::managed_accounts_fields(r, m, v);
      call("managedAccounts", [&] { wrapper_.managedAccounts(m.accountsList); });
      break;
    }
    case IN::CURRENT_TIME: {
      fields::CurrentTime m;
      fields::current_time_fields(r, m, v);
      call("currentTime", [&] { wrapper_.currentTime(static_cast<long>(m.time)); });
      break;
    }
    case IN::CONTRACT_DATA: {
      auto& m = contract_data_;
      reset(m, v);
      fields::contract_data_fields(r, m, v);
      // Done after the field list has filled the name and before the details are handed out by
      // reference.
      unescape_unicode(m.details.longName);
      const int req_id = int_id(m.reqId);
      call("contractDetails", [&] { wrapper_.contractDetails(req_id, m.details); });
      break;
    }
    case IN::CONTRACT_DATA_END: {
      fields::ContractDataEnd m;
      fields::contract_data_end_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("contractDetailsEnd", [&] { wrapper_.contractDetailsEnd(req_id); });
      break;
    }
    case IN::EXECUTION_DATA: {
      auto& m = execution_data_;
      reset(m, v);
      fields::execution_data_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("execDetails", [&] { wrapper_.execDetails(req_id, m.contract, m.execution); });
      break;
    }
    case IN::EXECUTION_DATA_END: {
      fields::ExecutionDataEnd m;
      fields::execution_data_end_fields(r, m, v);
      const int req_id = int_id(m.reqId);
      call("execDetailsEnd", [&] { wrapper_.execDetailsEnd(req_id); });
      break;
    }
    case IN::COMMISSION_AND_FEES_REPORT: {
      auto& m = commission_;
      fields::commission_and_fees_fields(r, m, v);
      call("commissionAndFeesReport", [&] { wrapper_.commissionAndFeesReport(m.report); });
      break;
    }
    case IN::HISTORICAL_DATA: {
      auto& m = historical_data_;
      reset(m, v);
      fields::historical_data_fields(r, m, v);
      // Only the end callback needs the int, but the check must come before the loop. After it, a
      // bad id would surface once all bars were out and be blamed on historicalData.
      const int req_id = int_id(m.reqId);
      // One callback per bar, then one end callback: three bars make four calls, and an empty list
      // makes just the last. If a callback throws, the remaining bars and the end are skipped.
      for (const BarData& bar : m.bars)
        call("historicalData", [&] { wrapper_.historicalData(m.reqId, bar); });
      call("historicalDataEnd",
           [&] { wrapper_.historicalDataEnd(req_id, m.startDateStr, m.endDateStr); });
      break;
    }
    case IN::HISTORICAL_DATA_UPDATE: {
      auto& m = historical_data_update_;
      fields::historical_data_update_fields(r, m, v);
      call("historicalDataUpdate", [&] { wrapper_.historicalDataUpdate(m.reqId, m.bar); });
      break;
    }
    case IN::REAL_TIME_BARS: {
      fields::RealTimeBar m;
      fields::real_time_bar_fields(r, m, v);
      call("realtimeBar", [&] {
        wrapper_.realtimeBar(m.reqId, static_cast<long>(m.time), m.open, m.high, m.low, m.close,
                             m.volume, m.wap, m.count);
      });
      break;
    }
    default:
      // An unknown id isn't an error: the rest of the payload stays unread and no callback is
      // made.
      return -1;
  }
  // Reached only when the callbacks have returned normally.
  return id;
}

}  // namespace tws::messages
