'use strict';
// The requests both clients send, one line each in twscli's input format (argument names as
// the API has them): every request EClient has. Contracts cover every kind the gateway
// trades; orders cover market, limit and stop, with and without an account, whole and
// fractional quantities, and one with algo parameters and conditions.

const hkStock = { symbol: '1157', secType: 'STK', exchange: 'SEHK', currency: 'HKD' };
const usStock = { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', primaryExchange: 'NASDAQ', currency: 'USD' };
const byConId = { conId: 265598, exchange: 'SMART' };
const fxPair = { symbol: 'EUR', secType: 'CASH', exchange: 'IDEALPRO', currency: 'USD' };
const crypto = { symbol: 'BTC', secType: 'CRYPTO', exchange: 'PAXOS', currency: 'USD' };
const future = {
  symbol: 'ES', secType: 'FUT', lastTradeDateOrContractMonth: '202703', exchange: 'CME',
  currency: 'USD', multiplier: '50',
};
const option = {
  symbol: 'AAPL', secType: 'OPT', lastTradeDateOrContractMonth: '20270115', strike: 187.5, right: 'C',
  multiplier: '100', exchange: 'SMART', currency: 'USD',
};
const atsStock = { symbol: 'AAPL', secType: 'STK', exchange: 'IBKRATS', currency: 'USD' };
const futureByLocal = { secType: 'FUT', exchange: 'CME', currency: 'USD', localSymbol: 'ESH7', tradingClass: 'ES' };

// One line per request, in twscli's input format (argument names as the API has them).
const kRequests = [
  { req: 'reqIds', numIds: 1 },
  { req: 'reqIds', numIds: -1 },
  { req: 'reqMarketDataType', marketDataType: 1 },
  { req: 'reqMarketDataType', marketDataType: 3 },
  { req: 'reqContractDetails', reqId: 10, contract: hkStock },
  { req: 'reqContractDetails', reqId: 11, contract: future },
  { req: 'reqContractDetails', reqId: 12, contract: byConId },
  { req: 'reqContractDetails', reqId: 13, contract: crypto },
  { req: 'reqContractDetails', reqId: 14, contract: fxPair },
  { req: 'reqContractDetails', reqId: 15, contract: usStock },
  { req: 'reqContractDetails', reqId: 16, contract: futureByLocal },
  { req: 'reqContractDetails', reqId: 17, contract: option },
  { req: 'reqMktData', reqId: 20, contract: hkStock, genericTickList: '', snapshot: false, regulatorySnapshot: false },
  { req: 'reqMktData', reqId: 21, contract: usStock, genericTickList: '233,236', snapshot: false, regulatorySnapshot: false },
  { req: 'reqMktData', reqId: 22, contract: fxPair, genericTickList: '', snapshot: true, regulatorySnapshot: false },
  { req: 'reqMktData', reqId: 23, contract: crypto, genericTickList: '', snapshot: false, regulatorySnapshot: false },
  { req: 'reqMktData', reqId: 24, contract: future, genericTickList: '', snapshot: false, regulatorySnapshot: false },
  { req: 'cancelMktData', reqId: 20 },
  { req: 'reqRealTimeBars', reqId: 30, contract: hkStock, barSize: 5, whatToShow: 'TRADES', useRTH: true },
  { req: 'reqRealTimeBars', reqId: 31, contract: fxPair, barSize: 5, whatToShow: 'MIDPOINT', useRTH: false },
  { req: 'reqRealTimeBars', reqId: 32, contract: future, barSize: 5, whatToShow: 'TRADES', useRTH: false },
  {
    req: 'reqRealTimeBars', reqId: 33, contract: crypto, barSize: 5, whatToShow: 'AGGTRADES', useRTH: false,
    realTimeBarsOptions: [{ tag: 'a', value: '1' }, { tag: 'b', value: '' }],
  },
  { req: 'cancelRealTimeBars', reqId: 30 },
  {
    req: 'reqHistoricalData', reqId: 40, contract: hkStock, endDateTime: '', durationStr: '1 D',
    barSizeSetting: '1 min', whatToShow: 'TRADES', useRTH: 1, formatDate: 1, keepUpToDate: false,
  },
  {
    req: 'reqHistoricalData', reqId: 41, contract: fxPair, endDateTime: '20261222 16:00:00 Asia/Hong_Kong',
    durationStr: '2 D', barSizeSetting: '30 mins', whatToShow: 'MIDPOINT', useRTH: 0, formatDate: 1,
    keepUpToDate: false,
  },
  {
    req: 'reqHistoricalData', reqId: 42, contract: future, endDateTime: '', durationStr: '3600 S',
    barSizeSetting: '5 mins', whatToShow: 'TRADES', useRTH: 1, formatDate: 2, keepUpToDate: true,
  },
  {
    req: 'reqHistoricalData', reqId: 43, contract: crypto, endDateTime: '', durationStr: '1 M',
    barSizeSetting: '1 day', whatToShow: 'AGGTRADES', useRTH: 0, formatDate: 1, keepUpToDate: false,
  },
  { req: 'cancelHistoricalData', reqId: 40 },
  { req: 'placeOrder', orderId: 100, contract: hkStock, order: { action: 'BUY', orderType: 'MKT', totalQuantity: '100' } },
  {
    req: 'placeOrder', orderId: 101, contract: hkStock,
    order: { action: 'SELL', orderType: 'LMT', totalQuantity: '200', lmtPrice: 9.99, tif: 'DAY', account: 'DU1234567' },
  },
  { req: 'placeOrder', orderId: 102, contract: usStock, order: { action: 'BUY', orderType: 'LMT', totalQuantity: '0.5', lmtPrice: 10.006 } },
  {
    req: 'placeOrder', orderId: 103, contract: crypto,
    order: { action: 'BUY', orderType: 'LMT', totalQuantity: '0.0125', lmtPrice: 0.5, tif: 'IOC' },
  },
  {
    req: 'placeOrder', orderId: 104, contract: future,
    order: { action: 'SELL', orderType: 'STP', totalQuantity: '1', auxPrice: 5012.25, account: 'DU1234567' },
  },
  {
    req: 'placeOrder', orderId: 105, contract: fxPair,
    order: { action: 'BUY', orderType: 'LMT', totalQuantity: '20000', lmtPrice: 1.08235, outsideRth: true },
  },
  { req: 'placeOrder', orderId: 106, contract: usStock, order: { action: 'SELL', orderType: 'STP', totalQuantity: '12.7', auxPrice: 187.5 } },
  {
    req: 'placeOrder', orderId: 107, contract: usStock,
    order: {
      action: 'BUY', orderType: 'LMT', totalQuantity: '10', lmtPrice: 187.25, orderRef: 'algo with conditions',
      algoStrategy: 'Adaptive', algoParams: [{ tag: 'adaptivePriority', value: 'Patient' }],
      conditions: [
        { type: 1, conjunctionConnection: 'a', isMore: true, value: '186.5', conId: 265598, exchange: 'SMART', triggerMethod: 2 },
        { type: 3, conjunctionConnection: 'o', isMore: false, value: '20261222 15:30:00 US/Eastern' },
      ],
      conditionsIgnoreRth: true,
    },
  },
  // Sub-penny and large prices: the shortest text of a double is the same digits either way,
  // but not the same notation unless both sides choose it alike.
  {
    req: 'placeOrder', orderId: 108, contract: crypto,
    order: { action: 'BUY', orderType: 'LMT', totalQuantity: '2500000', lmtPrice: 0.00001234, tif: 'IOC' },
  },
  {
    req: 'placeOrder', orderId: 109, contract: future,
    order: { action: 'BUY', orderType: 'STP', totalQuantity: '2', auxPrice: 1234567.25 },
  },
  // Pegged orders bring their own fields: benchmark, best (on IBKRATS with a minimum trade
  // quantity; "up to mid" is an infinite offset and adds the mid offsets), and mid.
  {
    req: 'placeOrder', orderId: 110, contract: usStock,
    order: {
      action: 'BUY', orderType: 'PEG BENCH', totalQuantity: '100', lmtPrice: 187, referenceContractId: 756733,
      isPeggedChangeAmountDecrease: true, peggedChangeAmount: 0.05, referenceChangeAmount: 0.1,
      referenceExchangeId: 'NASDAQ',
    },
  },
  {
    req: 'placeOrder', orderId: 111, contract: atsStock,
    order: { action: 'BUY', orderType: 'PEG BEST', totalQuantity: '100', minTradeQty: 10, minCompeteSize: 100, competeAgainstBestOffset: 0.02 },
  },
  {
    req: 'placeOrder', orderId: 112, contract: atsStock,
    order: {
      action: 'SELL', orderType: 'PEG BEST', totalQuantity: '100', minCompeteSize: 100,
      competeAgainstBestOffset: 'Infinity', midOffsetAtWhole: 0.01, midOffsetAtHalf: 0.005,
    },
  },
  {
    req: 'placeOrder', orderId: 113, contract: usStock,
    order: { action: 'BUY', orderType: 'PEG MID', totalQuantity: '50', midOffsetAtWhole: 0.01, midOffsetAtHalf: 0.005 },
  },
  { req: 'cancelOrder', orderId: 101 },
  { req: 'cancelOrder', orderId: 104, orderCancel: { manualOrderCancelTime: '20261222 10:00:00', manualOrderIndicator: 1 } },
  { req: 'reqAccountUpdates', subscribe: true, acctCode: 'DU1234567' },
  { req: 'reqAccountUpdates', subscribe: false, acctCode: 'DU1234567' },
  { req: 'reqAccountUpdates', subscribe: true, acctCode: '' },
  { req: 'reqCurrentTime' },
  { req: 'reqOpenOrders' },
  { req: 'reqAllOpenOrders' },
  { req: 'reqAutoOpenOrders', bAutoBind: true },
  { req: 'reqCompletedOrders', apiOnly: false },
  { req: 'reqCompletedOrders', apiOnly: true },
  { req: 'reqExecutions', reqId: 50, filter: {} },
  {
    req: 'reqExecutions', reqId: 51,
    filter: { clientId: 7, acctCode: 'DU1234567', time: '20261222-09:30:00', symbol: '1157', secType: 'STK', exchange: 'SEHK', side: 'BUY' },
  },
  { req: 'reqAccountSummary', reqId: 60, groupName: 'All', tags: 'NetLiquidation,TotalCashValue,BuyingPower' },
  { req: 'cancelAccountSummary', reqId: 60 },
  { req: 'reqPositions' },
  { req: 'cancelPositions' },
  { req: 'reqAccountUpdatesMulti', reqId: 70, account: 'DU1234567', modelCode: '', ledgerAndNLV: false },
  { req: 'reqAccountUpdatesMulti', reqId: 71, account: '', modelCode: 'model', ledgerAndNLV: true },
  { req: 'cancelAccountUpdatesMulti', reqId: 70 },
  { req: 'reqPnL', reqId: 80, account: 'DU1234567', modelCode: '' },
  { req: 'cancelPnL', reqId: 80 },
  { req: 'reqPnLSingle', reqId: 81, account: 'DU1234567', modelCode: '', conId: 265598 },
  { req: 'cancelPnLSingle', reqId: 81 },
  { req: 'reqMktDepth', reqId: 90, contract: usStock, numRows: 5, isSmartDepth: true },
  { req: 'reqMktDepth', reqId: 91, contract: future, numRows: 3, isSmartDepth: false, mktDepthOptions: [{ tag: 'a', value: '1' }] },
  { req: 'cancelMktDepth', reqId: 90, isSmartDepth: true },
  { req: 'reqTickByTickData', reqId: 92, contract: usStock, tickType: 'BidAsk', numberOfTicks: 0, ignoreSize: false },
  { req: 'reqTickByTickData', reqId: 93, contract: option, tickType: 'AllLast', numberOfTicks: 10, ignoreSize: true },
  { req: 'cancelTickByTickData', reqId: 92 },
  { req: 'reqHeadTimestamp', reqId: 94, contract: usStock, whatToShow: 'TRADES', useRTH: 1, formatDate: 2 },
  { req: 'reqSecDefOptParams', reqId: 95, underlyingSymbol: 'AAPL', futFopExchange: '', underlyingSecType: 'STK', underlyingConId: 265598 },
  { req: 'reqUserInfo', reqId: 96 },
  { req: 'reqScannerParameters' },
  {
    req: 'reqScannerSubscription', reqId: 97,
    subscription: { numberOfRows: 10, instrument: 'STK', locationCode: 'STK.US', scanCode: 'MOST_ACTIVE', abovePrice: 5, aboveVolume: 1000 },
    scannerSubscriptionFilterOptions: [{ tag: 'priceAbove', value: '5' }],
  },
  { req: 'reqScannerSubscription', reqId: 98, subscription: { instrument: 'STOCK.HK', locationCode: 'STK.HK.SEHK', scanCode: 'TOP_PERC_GAIN' } },
  { req: 'cancelScannerSubscription', reqId: 97 },
];

module.exports = { kRequests };
