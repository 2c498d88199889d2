// Every callback of our TWS edition, stated once. EWrapper's defaults, the decoder's
// dispatch and the forwarding wrapper (recorders and printers as sinks) are all made from
// this list, so a new callback is one row here and its field list in tws/fields/.
//
// TWS_CALLBACKS(X) calls X(name, message, record, delivery, (parameters), (names), (values))
// once per callback:
//   name        the EWrapper callback;
//   message     the IN:: id of the message that carries it;
//   record      the fields:: record that message decodes into (its list through fields::walk);
//   delivery    how the decoder delivers it: FRESH, a new record per message; KEPT, one record
//               the decoder keeps, so its strings keep their capacity; RESET, kept and reset
//               before each message (it holds lists, or fields a message may leave out);
//               OWN, decoded by hand in decoder.cpp; NONE, no message carries it;
//   parameters  the callback's parameters;
//   names       their names: the API's own, as twscli prints them;
//   values      what the decoder passes, from the decoded record `m`. Checks that can fail
//               (int_id) sit here, so they fail before the callback is entered.
#pragma once

// clang-format off
#define TWS_CALLBACKS(X)                                                                         \
  /* market data */                                                                              \
  X(tickPrice, TICK_PRICE, TickPrice, OWN,                                                       \
    (TickerId reqId, TickType tickType, double price, const TickAttrib& attrib),                 \
    (reqId, tickType, price, attrib), ())                                                        \
  X(tickSize, TICK_SIZE, TickSize, FRESH,                                                        \
    (TickerId reqId, TickType tickType, Decimal size),                                           \
    (reqId, tickType, size), (m.reqId, m.tickType, m.size))                                      \
  X(tickString, TICK_STRING, TickString, KEPT,                                                   \
    (TickerId reqId, TickType tickType, const std::string& value),                               \
    (reqId, tickType, value), (m.reqId, m.tickType, m.value))                                    \
  X(tickGeneric, TICK_GENERIC, TickGeneric, FRESH,                                               \
    (TickerId reqId, TickType tickType, double value),                                           \
    (reqId, tickType, value), (m.reqId, m.tickType, m.value))                                    \
  X(tickSnapshotEnd, TICK_SNAPSHOT_END, TickSnapshotEnd, FRESH,                                  \
    (int reqId), (reqId), (int_id(m.reqId)))                                                     \
  X(tickReqParams, TICK_REQ_PARAMS, TickReqParams, KEPT,                                         \
    (int reqId, double minTick, const std::string& bboExchange, int snapshotPermissions),        \
    (reqId, minTick, bboExchange, snapshotPermissions),                                          \
    (int_id(m.reqId), m.minTick, m.bboExchange, m.snapshotPermissions))                          \
  X(marketDataType, MARKET_DATA_TYPE, MarketDataType, FRESH,                                     \
    (TickerId reqId, int marketDataType),                                                        \
    (reqId, marketDataType), (m.reqId, m.marketDataType))                                        \
  /* market depth and tick-by-tick: TICK_BY_TICK carries one of three by its kind */          \
  X(updateMktDepth, MARKET_DEPTH, UpdateMktDepth, FRESH,                                         \
    (TickerId id, int position, int operation, int side, double price, Decimal size),           \
    (id, position, operation, side, price, size),                                               \
    (m.reqId, m.position, m.operation, m.side, m.price, m.size))                                \
  X(updateMktDepthL2, MARKET_DEPTH_L2, UpdateMktDepthL2, KEPT,                                   \
    (TickerId id, int position, const std::string& marketMaker, int operation, int side,        \
     double price, Decimal size, bool isSmartDepth),                                            \
    (id, position, marketMaker, operation, side, price, size, isSmartDepth),                    \
    (m.reqId, m.position, m.marketMaker, m.operation, m.side, m.price, m.size,                  \
     m.isSmartDepth))                                                                            \
  X(tickByTickAllLast, TICK_BY_TICK, TickByTick, OWN,                                            \
    (int reqId, int tickType, long time, double price, Decimal size,                            \
     const TickAttribLast& tickAttribLast, const std::string& exchange,                         \
     const std::string& specialConditions),                                                     \
    (reqId, tickType, time, price, size, tickAttribLast, exchange, specialConditions), ())      \
  X(tickByTickBidAsk, TICK_BY_TICK, TickByTick, OWN,                                             \
    (int reqId, long time, double bidPrice, double askPrice, Decimal bidSize, Decimal askSize,  \
     const TickAttribBidAsk& tickAttribBidAsk),                                                 \
    (reqId, time, bidPrice, askPrice, bidSize, askSize, tickAttribBidAsk), ())                  \
  X(tickByTickMidPoint, TICK_BY_TICK, TickByTick, OWN,                                           \
    (int reqId, long time, double midPoint), (reqId, time, midPoint), ())                       \
  /* orders */                                                                                   \
  X(orderStatus, ORDER_STATUS, OrderStatus, KEPT,                                                \
    (OrderId orderId, const std::string& status, Decimal filled, Decimal remaining,              \
     double avgFillPrice, long long permId, int parentId, double lastFillPrice, int clientId,    \
     const std::string& whyHeld, double mktCapPrice),                                            \
    (orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice,          \
     clientId, whyHeld, mktCapPrice),                                                            \
    (m.orderId, m.status, m.filled, m.remaining, m.avgFillPrice, m.permId, m.parentId,           \
     m.lastFillPrice, m.clientId, m.whyHeld, m.mktCapPrice))                                     \
  X(openOrder, OPEN_ORDER, OpenOrder, RESET,                                                     \
    (OrderId orderId, const Contract& contract, const Order& order, const OrderState& orderState),\
    (orderId, contract, order, orderState),                                                      \
    (m.order.orderId, m.contract, m.order, m.orderState))                                        \
  X(openOrderEnd, OPEN_ORDER_END, VersionOnly, FRESH, (), (), ())                                \
  X(completedOrder, COMPLETED_ORDER, CompletedOrder, RESET,                                      \
    (const Contract& contract, const Order& order, const OrderState& orderState),                \
    (contract, order, orderState), (m.contract, m.order, m.orderState))                          \
  X(completedOrdersEnd, COMPLETED_ORDERS_END, CompletedOrdersEnd, FRESH, (), (), ())             \
  X(execDetails, EXECUTION_DATA, ExecutionData, RESET,                                           \
    (int reqId, const Contract& contract, const Execution& execution),                           \
    (reqId, contract, execution), (int_id(m.reqId), m.contract, m.execution))                    \
  X(execDetailsEnd, EXECUTION_DATA_END, ExecutionDataEnd, FRESH,                                 \
    (int reqId), (reqId), (int_id(m.reqId)))                                                     \
  X(commissionAndFeesReport, COMMISSION_AND_FEES_REPORT, CommissionAndFees, KEPT,                \
    (const CommissionAndFeesReport& commissionAndFeesReport),                                    \
    (commissionAndFeesReport), (m.report))                                                       \
  /* account */                                                                                  \
  X(updateAccountValue, ACCT_VALUE, AccountValue, KEPT,                                          \
    (const std::string& key, const std::string& val, const std::string& currency,                \
     const std::string& accountName),                                                            \
    (key, val, currency, accountName), (m.key, m.val, m.currency, m.accountName))                \
  X(updatePortfolio, PORTFOLIO_VALUE, PortfolioValue, RESET,                                     \
    (const Contract& contract, Decimal position, double marketPrice, double marketValue,         \
     double averageCost, double unrealizedPNL, double realizedPNL,                               \
     const std::string& accountName),                                                            \
    (contract, position, marketPrice, marketValue, averageCost, unrealizedPNL, realizedPNL,      \
     accountName),                                                                               \
    (m.contract, m.position, m.marketPrice, m.marketValue, m.averageCost, m.unrealizedPNL,       \
     m.realizedPNL, m.accountName))                                                              \
  X(updateAccountTime, ACCT_UPDATE_TIME, AccountUpdateTime, KEPT,                                \
    (const std::string& timeStamp), (timeStamp), (m.timeStamp))                                  \
  X(accountDownloadEnd, ACCT_DOWNLOAD_END, AccountDownloadEnd, KEPT,                             \
    (const std::string& accountName), (accountName), (m.accountName))                            \
  X(accountSummary, ACCOUNT_SUMMARY, AccountSummary, KEPT,                                       \
    (int reqId, const std::string& account, const std::string& tag, const std::string& value,    \
     const std::string& currency),                                                               \
    (reqId, account, tag, value, currency),                                                      \
    (int_id(m.reqId), m.account, m.tag, m.value, m.currency))                                    \
  X(accountSummaryEnd, ACCOUNT_SUMMARY_END, AccountSummaryEnd, FRESH,                            \
    (int reqId), (reqId), (int_id(m.reqId)))                                                     \
  X(position, POSITION_DATA, Position, RESET,                                                    \
    (const std::string& account, const Contract& contract, Decimal position, double avgCost),    \
    (account, contract, position, avgCost), (m.account, m.contract, m.position, m.avgCost))      \
  X(positionEnd, POSITION_END, VersionOnly, FRESH, (), (), ())                                   \
  X(accountUpdateMulti, ACCOUNT_UPDATE_MULTI, AccountUpdateMulti, KEPT,                          \
    (int reqId, const std::string& account, const std::string& modelCode,                        \
     const std::string& key, const std::string& value, const std::string& currency),             \
    (reqId, account, modelCode, key, value, currency),                                           \
    (int_id(m.reqId), m.account, m.modelCode, m.key, m.value, m.currency))                       \
  X(accountUpdateMultiEnd, ACCOUNT_UPDATE_MULTI_END, AccountUpdateMultiEnd, FRESH,               \
    (int reqId), (reqId), (int_id(m.reqId)))                                                     \
  X(pnl, PNL, PnL, FRESH,                                                                        \
    (int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL),                      \
    (reqId, dailyPnL, unrealizedPnL, realizedPnL),                                               \
    (int_id(m.reqId), m.dailyPnL, m.unrealizedPnL, m.realizedPnL))                               \
  X(pnlSingle, PNL_SINGLE, PnLSingle, FRESH,                                                     \
    (int reqId, Decimal pos, double dailyPnL, double unrealizedPnL, double realizedPnL,          \
     double value),                                                                              \
    (reqId, pos, dailyPnL, unrealizedPnL, realizedPnL, value),                                   \
    (int_id(m.reqId), m.pos, m.dailyPnL, m.unrealizedPnL, m.realizedPnL, m.value))               \
  X(managedAccounts, MANAGED_ACCTS, ManagedAccounts, KEPT,                                       \
    (const std::string& accountsList), (accountsList), (m.accountsList))                         \
  /* contracts */                                                                                \
  X(contractDetails, CONTRACT_DATA, ContractData, OWN,                                           \
    (int reqId, const ContractDetails& contractDetails), (reqId, contractDetails), ())           \
  X(contractDetailsEnd, CONTRACT_DATA_END, ContractDataEnd, FRESH,                               \
    (int reqId), (reqId), (int_id(m.reqId)))                                                     \
  /* reference data; one SCANNER_DATA message holds every row of a scan and the end */         \
  X(securityDefinitionOptionalParameter, SECURITY_DEFINITION_OPTION_PARAMETER, SecDefOptParams,  \
    RESET,                                                                                       \
    (int reqId, const std::string& exchange, int underlyingConId,                               \
     const std::string& tradingClass, const std::string& multiplier,                            \
     const std::set<std::string>& expirations, const std::set<double>& strikes),                \
    (reqId, exchange, underlyingConId, tradingClass, multiplier, expirations, strikes),         \
    (int_id(m.reqId), m.exchange, m.underlyingConId, m.tradingClass, m.multiplier,              \
     std::set<std::string>(m.expirations.begin(), m.expirations.end()),                         \
     std::set<double>(m.strikes.begin(), m.strikes.end())))                                     \
  X(securityDefinitionOptionalParameterEnd, SECURITY_DEFINITION_OPTION_PARAMETER_END, ReqById,   \
    FRESH, (int reqId), (reqId), (int_id(m.reqId)))                                             \
  X(headTimestamp, HEAD_TIMESTAMP, HeadTimestamp, KEPT,                                          \
    (int reqId, const std::string& headTimestamp), (reqId, headTimestamp),                      \
    (int_id(m.reqId), m.headTimestamp))                                                          \
  X(userInfo, USER_INFO, UserInfo, KEPT,                                                         \
    (int reqId, const std::string& whiteBrandingId), (reqId, whiteBrandingId),                  \
    (int_id(m.reqId), m.whiteBrandingId))                                                        \
  X(scannerParameters, SCANNER_PARAMETERS, ScannerParameters, KEPT,                              \
    (const std::string& xml), (xml), (m.xml))                                                    \
  X(scannerData, SCANNER_DATA, ScannerData, OWN,                                                 \
    (int reqId, int rank, const ContractDetails& contractDetails, const std::string& distance,  \
     const std::string& benchmark, const std::string& projection, const std::string& legsStr),  \
    (reqId, rank, contractDetails, distance, benchmark, projection, legsStr), ())               \
  X(scannerDataEnd, SCANNER_DATA, ScannerData, OWN, (int reqId), (reqId), ())                    \
  /* bars: one HISTORICAL_DATA message holds every bar and the end */                            \
  X(historicalData, HISTORICAL_DATA, HistoricalData, OWN,                                        \
    (TickerId reqId, const BarData& bar), (reqId, bar), ())                                      \
  X(historicalDataEnd, HISTORICAL_DATA, HistoricalData, OWN,                                     \
    (int reqId, const std::string& startDateStr, const std::string& endDateStr),                 \
    (reqId, startDateStr, endDateStr), ())                                                       \
  X(historicalDataUpdate, HISTORICAL_DATA_UPDATE, HistoricalDataUpdate, KEPT,                    \
    (TickerId reqId, const BarData& bar), (reqId, bar), (m.reqId, m.bar))                        \
  X(realtimeBar, REAL_TIME_BARS, RealTimeBar, FRESH,                                             \
    (TickerId reqId, long time, double open, double high, double low, double close,              \
     Decimal volume, Decimal wap, int count),                                                    \
    (reqId, time, open, high, low, close, volume, wap, count),                                   \
    (m.reqId, static_cast<long>(m.time), m.open, m.high, m.low, m.close, m.volume, m.wap,        \
     m.count))                                                                                   \
  /* ticks of the past and price histograms */                                                  \
  X(historicalTicks, HISTORICAL_TICKS, HistoricalTicks, RESET,                                   \
    (int reqId, const std::vector<HistoricalTick>& ticks, bool done),                            \
    (reqId, ticks, done), (m.reqId, m.ticks, m.done))                                            \
  X(historicalTicksBidAsk, HISTORICAL_TICKS_BID_ASK, HistoricalTicksBidAsk, RESET,               \
    (int reqId, const std::vector<HistoricalTickBidAsk>& ticks, bool done),                      \
    (reqId, ticks, done), (m.reqId, m.ticks, m.done))                                            \
  X(historicalTicksLast, HISTORICAL_TICKS_LAST, HistoricalTicksLast, RESET,                      \
    (int reqId, const std::vector<HistoricalTickLast>& ticks, bool done),                        \
    (reqId, ticks, done), (m.reqId, m.ticks, m.done))                                            \
  X(histogramData, HISTOGRAM_DATA, HistogramData, RESET,                                         \
    (int reqId, const HistogramDataVector& data), (reqId, data), (m.reqId, m.data))              \
  /* session */                                                                                  \
  X(nextValidId, NEXT_VALID_ID, NextValidId, FRESH, (OrderId orderId), (orderId), (m.orderId))   \
  X(currentTime, CURRENT_TIME, CurrentTime, FRESH,                                               \
    (long time), (time), (static_cast<long>(m.time)))                                            \
  /* errorTime is the report's time stamp in ms since the epoch; 0 when the server's version  */ \
  /* does not send one (as at every version this edition negotiates).                         */ \
  X(error, ERR_MSG, ErrorMessage, KEPT,                                                          \
    (int reqId, long long errorTime, int errorCode, const std::string& errorString,              \
     const std::string& advancedOrderRejectJson),                                                \
    (reqId, errorTime, errorCode, errorString, advancedOrderRejectJson),                         \
    (int_id(m.id), 0LL, m.errorCode, unescape_unicode(m.errorString),                            \
     unescape_unicode(m.advancedOrderRejectJson)))                                               \
  /* The peer closed the connection or the stream broke (not called after disconnect()). */     \
  X(connectionClosed, NONE, VersionOnly, NONE, (), (), ())
// clang-format on
