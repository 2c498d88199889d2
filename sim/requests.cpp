#include "sim/requests.h"

#include <climits>

namespace twssim {

namespace {

template <class M>
M& read(Request& q, tws::wire::Reader& r, int v) {
  M& m = q.body.emplace<M>();
  walk(r, m, v);
  return m;
}

nlohmann::json price(double v) {
  return v == tws::UNSET_DOUBLE ? nlohmann::json(nullptr) : nlohmann::json(v);
}

nlohmann::json tag_values(const tws::TagValueList& list) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& tv : list) j[tv.tag] = tv.value;
  return j;
}

}  // namespace

nlohmann::json contract_json(const tws::Contract& c) {
  return {{"conId", c.conId},
          {"symbol", c.symbol},
          {"secType", c.secType},
          {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
          {"strike", c.strike},
          {"right", c.right},
          {"multiplier", c.multiplier},
          {"exchange", c.exchange},
          {"primaryExchange", c.primaryExchange},
          {"currency", c.currency},
          {"localSymbol", c.localSymbol},
          {"tradingClass", c.tradingClass}};
}

nlohmann::json order_json(const tws::Order& o) {
  return {{"action", o.action},
          {"totalQuantity", o.totalQuantity.to_string()},
          {"orderType", o.orderType},
          {"lmtPrice", price(o.lmtPrice)},
          {"auxPrice", price(o.auxPrice)},
          {"tif", o.tif},
          {"account", o.account},
          {"orderRef", o.orderRef},
          {"transmit", o.transmit},
          {"outsideRth", o.outsideRth},
          {"parentId", o.parentId}};
}

Request decode_request(int msg_id, tws::wire::Reader& r, int v) {
  Request q;
  q.msg_id = msg_id;
  auto& j = q.json;
  using tws::OUT;
  switch (msg_id) {
    case OUT::START_API: {
      auto& m = read<tf::StartApi>(q, r, v);
      q.name = "startApi";
      j["clientId"] = m.clientId;
      j["optionalCapabilities"] = m.optionalCapabilities;
      break;
    }
    case OUT::REQ_IDS: {
      auto& m = read<tf::ReqIds>(q, r, v);
      q.name = "reqIds";
      j["numIds"] = m.numIds;
      break;
    }
    case OUT::REQ_CURRENT_TIME:
      read<tf::VersionOnly>(q, r, v);
      q.name = "reqCurrentTime";
      break;
    case OUT::REQ_OPEN_ORDERS:
    case OUT::REQ_ALL_OPEN_ORDERS:
    case OUT::REQ_POSITIONS:
    case OUT::CANCEL_POSITIONS:
      read<tf::VersionOnly>(q, r, v);
      q.name = msg_id == OUT::REQ_OPEN_ORDERS       ? "reqOpenOrders"
               : msg_id == OUT::REQ_ALL_OPEN_ORDERS ? "reqAllOpenOrders"
               : msg_id == OUT::REQ_POSITIONS       ? "reqPositions"
                                                    : "cancelPositions";
      break;
    case OUT::REQ_AUTO_OPEN_ORDERS: {
      auto& m = read<tf::ReqAutoOpenOrders>(q, r, v);
      q.name = "reqAutoOpenOrders";
      j["bAutoBind"] = m.bAutoBind;
      break;
    }
    case OUT::REQ_COMPLETED_ORDERS: {
      auto& m = read<tf::ReqCompletedOrders>(q, r, v);
      q.name = "reqCompletedOrders";
      j["apiOnly"] = m.apiOnly;
      break;
    }
    case OUT::REQ_EXECUTIONS: {
      auto& m = read<tf::ReqExecutions>(q, r, v);
      q.name = "reqExecutions";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["filter"] = {{"clientId", m.filter.clientId}, {"acctCode", m.filter.acctCode},
                     {"time", m.filter.time},         {"symbol", m.filter.symbol},
                     {"secType", m.filter.secType},   {"exchange", m.filter.exchange},
                     {"side", m.filter.side}};
      break;
    }
    case OUT::REQ_ACCOUNT_SUMMARY: {
      auto& m = read<tf::ReqAccountSummary>(q, r, v);
      q.name = "reqAccountSummary";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["groupName"] = m.groupName;
      j["tags"] = m.tags;
      break;
    }
    case OUT::REQ_ACCOUNT_UPDATES_MULTI: {
      auto& m = read<tf::ReqAccountUpdatesMulti>(q, r, v);
      q.name = "reqAccountUpdatesMulti";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["account"] = m.account;
      j["modelCode"] = m.modelCode;
      j["ledgerAndNLV"] = m.ledgerAndNLV;
      break;
    }
    case OUT::CANCEL_ACCOUNT_SUMMARY:
    case OUT::CANCEL_ACCOUNT_UPDATES_MULTI: {
      auto& m = read<tf::CancelById>(q, r, v);
      q.name = msg_id == OUT::CANCEL_ACCOUNT_SUMMARY ? "cancelAccountSummary"
                                                     : "cancelAccountUpdatesMulti";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      break;
    }
    case OUT::REQ_PNL: {
      auto& m = read<tf::ReqPnL>(q, r, v);
      q.name = "reqPnL";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["account"] = m.account;
      j["modelCode"] = m.modelCode;
      break;
    }
    case OUT::REQ_PNL_SINGLE: {
      auto& m = read<tf::ReqPnLSingle>(q, r, v);
      q.name = "reqPnLSingle";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["account"] = m.account;
      j["modelCode"] = m.modelCode;
      j["conId"] = m.conId;
      break;
    }
    case OUT::CANCEL_PNL:
    case OUT::CANCEL_PNL_SINGLE: {
      auto& m = read<tf::CancelPnL>(q, r, v);
      q.name = msg_id == OUT::CANCEL_PNL ? "cancelPnL" : "cancelPnLSingle";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      break;
    }
    case OUT::REQ_CONTRACT_DATA: {
      auto& m = read<tf::ReqContractDetails>(q, r, v);
      q.name = "reqContractDetails";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["contract"] = contract_json(m.contract);
      j["contract"]["includeExpired"] = m.contract.includeExpired;
      break;
    }
    case OUT::REQ_MKT_DATA: {
      auto& m = read<tf::ReqMktData>(q, r, v);
      q.name = "reqMktData";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["contract"] = contract_json(m.contract);
      j["genericTickList"] = m.genericTickList;
      j["snapshot"] = m.snapshot;
      j["regulatorySnapshot"] = m.regulatorySnapshot;
      j["mktDataOptions"] = tag_values(m.mktDataOptions);
      break;
    }
    case OUT::CANCEL_MKT_DATA:
    case OUT::CANCEL_REAL_TIME_BARS:
    case OUT::CANCEL_HISTORICAL_DATA: {
      auto& m = read<tf::CancelById>(q, r, v);
      q.name = msg_id == OUT::CANCEL_MKT_DATA         ? "cancelMktData"
               : msg_id == OUT::CANCEL_REAL_TIME_BARS ? "cancelRealTimeBars"
                                                      : "cancelHistoricalData";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      break;
    }
    case OUT::REQ_MARKET_DATA_TYPE: {
      auto& m = read<tf::ReqMarketDataType>(q, r, v);
      q.name = "reqMarketDataType";
      j["marketDataType"] = m.marketDataType;
      break;
    }
    case OUT::REQ_REAL_TIME_BARS: {
      auto& m = read<tf::ReqRealTimeBars>(q, r, v);
      q.name = "reqRealTimeBars";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["contract"] = contract_json(m.contract);
      j["barSize"] = m.barSize;
      j["whatToShow"] = m.whatToShow;
      j["useRTH"] = m.useRTH;
      j["realTimeBarsOptions"] = tag_values(m.realTimeBarsOptions);
      break;
    }
    case OUT::REQ_HISTORICAL_DATA: {
      auto& m = read<tf::ReqHistoricalData>(q, r, v);
      q.name = "reqHistoricalData";
      q.req_id = m.reqId;
      j["reqId"] = m.reqId;
      j["contract"] = contract_json(m.contract);
      j["endDateTime"] = m.endDateTime;
      j["barSizeSetting"] = m.barSizeSetting;
      j["durationStr"] = m.durationStr;
      j["useRTH"] = m.useRTH;
      j["whatToShow"] = m.whatToShow;
      j["formatDate"] = m.formatDate;
      j["keepUpToDate"] = m.keepUpToDate;
      j["chartOptions"] = tag_values(m.chartOptions);
      break;
    }
    case OUT::PLACE_ORDER: {
      auto& m = read<tf::PlaceOrder>(q, r, v);
      q.name = "placeOrder";
      q.req_id = m.orderId;
      j["orderId"] = m.orderId;
      j["contract"] = contract_json(m.contract);
      j["order"] = order_json(m.order);
      break;
    }
    case OUT::CANCEL_ORDER: {
      auto& m = read<tf::CancelOrder>(q, r, v);
      q.name = "cancelOrder";
      q.req_id = m.orderId;
      j["orderId"] = m.orderId;
      j["manualOrderCancelTime"] = m.orderCancel.manualOrderCancelTime;
      break;
    }
    case OUT::REQ_ACCT_DATA: {
      auto& m = read<tf::ReqAccountUpdates>(q, r, v);
      q.name = "reqAccountUpdates";
      j["subscribe"] = m.subscribe;
      j["acctCode"] = m.acctCode;
      break;
    }
    default:
      break;
  }
  // TWS reads request and order ids as int: a longer one is refused, never wrapped around
  // into the id of another request or order.
  if (q.req_id < INT_MIN || q.req_id > INT_MAX)
    throw tws::wire::DecodeError("id out of integer range: " + std::to_string(q.req_id));
  if (!q.name.empty()) j["msg"] = q.name;
  return q;
}

}  // namespace twssim
