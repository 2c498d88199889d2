'use strict';
// One server stream, at server version 193, that holds every incoming message kind a client
// of ours decodes, with odd but legal values: unset doubles (empty, or Double.MAX_VALUE as TWS
// writes it), empty texts, negative ids, fractional and unset sizes, a permanent id above
// 2^31, escaped non-ASCII text. Field orders follow the protocol at this version.

const { frame, UNSET_DOUBLE_TEXT: MAXD, UNSET_INTEGER: MAXI } = require('./wire');

const IN = {
  TICK_PRICE: 1, TICK_SIZE: 2, ORDER_STATUS: 3, ERR_MSG: 4, OPEN_ORDER: 5, ACCT_VALUE: 6,
  PORTFOLIO_VALUE: 7, ACCT_UPDATE_TIME: 8, NEXT_VALID_ID: 9, CONTRACT_DATA: 10, EXECUTION_DATA: 11,
  MANAGED_ACCTS: 15, HISTORICAL_DATA: 17, TICK_GENERIC: 45, TICK_STRING: 46, CURRENT_TIME: 49,
  REAL_TIME_BARS: 50, CONTRACT_DATA_END: 52, TICK_SNAPSHOT_END: 57, ACCOUNT_SUMMARY: 63,
  ACCOUNT_SUMMARY_END: 64, TICK_REQ_PARAMS: 81, OPEN_ORDER_END: 53, ACCT_DOWNLOAD_END: 54,
  EXECUTION_DATA_END: 55, COMPLETED_ORDER: 101, COMPLETED_ORDERS_END: 102, MARKET_DATA_TYPE: 58, COMMISSION_REPORT: 59, HISTORICAL_DATA_UPDATE: 90,
  POSITION: 61, POSITION_END: 62, ACCOUNT_UPDATE_MULTI: 73, ACCOUNT_UPDATE_MULTI_END: 74, PNL: 94, PNL_SINGLE: 95,
  MARKET_DEPTH: 12, MARKET_DEPTH_L2: 13, SCANNER_PARAMETERS: 19, SECURITY_DEFINITION_OPTION_PARAMETER: 75,
  SECURITY_DEFINITION_OPTION_PARAMETER_END: 76, HEAD_TIMESTAMP: 88, USER_INFO: 107,
};

const kAccount = 'DU1234567';
const kPermId = '2147483648123'; // wider than 32 bits, as TWS may send them now

const nextValidId = (id) => frame([IN.NEXT_VALID_ID, 1, id]);
const managedAccounts = (list) => frame([IN.MANAGED_ACCTS, 1, list]);
const error = (id, code, text, rejectJson = '') => frame([IN.ERR_MSG, 2, id, code, text, rejectJson]);
const marketDataType = (reqId, type) => frame([IN.MARKET_DATA_TYPE, 1, reqId, type]);
// attribMask: bit 0 canAutoExecute, bit 1 pastLimit, bit 2 preOpen.
const tickPrice = (reqId, tickType, price, size, attribMask) =>
  frame([IN.TICK_PRICE, 6, reqId, tickType, price, size, attribMask]);
const tickSize = (reqId, tickType, size) => frame([IN.TICK_SIZE, 6, reqId, tickType, size]);
const tickString = (reqId, tickType, value) => frame([IN.TICK_STRING, 6, reqId, tickType, value]);
const tickGeneric = (reqId, tickType, value) => frame([IN.TICK_GENERIC, 6, reqId, tickType, value]);

// From this version on the order-status message carries no version field.
function orderStatus(s) {
  return frame([IN.ORDER_STATUS, s.orderId, s.status, s.filled, s.remaining, s.avgFillPrice, s.permId,
    s.parentId, s.lastFillPrice, s.clientId, s.whyHeld, s.mktCapPrice]);
}

// Contract part of open-order, execution and portfolio messages differ; each builder says its own.
function openOrder(o) {
  const c = o.contract;
  return frame([
    IN.OPEN_ORDER, o.orderId,
    c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth, c.strike, c.right, c.multiplier,
    c.exchange, c.currency, c.localSymbol, c.tradingClass,
    o.action, o.totalQuantity, o.orderType, o.lmtPrice, o.auxPrice, o.tif, o.ocaGroup, o.account,
    o.openClose, o.origin, o.orderRef, o.clientId, o.permId, o.outsideRth, o.hidden,
    o.discretionaryAmt, o.goodAfterTime,
    '', // shares allocation, no longer used
    o.faGroup, o.faMethod, o.faPercentage, o.modelCode, o.goodTillDate, o.rule80A, o.percentOffset,
    o.settlingFirm, o.shortSaleSlot, o.designatedLocation, o.exemptCode, o.auctionStrategy,
    o.startingPrice, o.stockRefPrice, o.delta, o.stockRangeLower, o.stockRangeUpper, o.displaySize,
    o.blockOrder, o.sweepToFill, o.allOrNone, o.minQty, o.ocaType, o.eTradeOnly, o.firmQuoteOnly,
    o.nbboPriceCap, o.parentId, o.triggerMethod,
    o.volatility, o.volatilityType, o.deltaNeutralOrderType, o.deltaNeutralAuxPrice,
    // a delta-neutral order type, even "None", brings its own fields along
    o.deltaNeutralOrderType ? [o.deltaNeutralConId, o.deltaNeutralSettlingFirm,
      o.deltaNeutralClearingAccount, o.deltaNeutralClearingIntent, o.deltaNeutralOpenClose,
      o.deltaNeutralShortSale, o.deltaNeutralShortSaleSlot, o.deltaNeutralDesignatedLocation] : [],
    o.continuousUpdate, o.referencePriceType, o.trailStopPrice, o.trailingPercent,
    o.basisPoints, o.basisPointsType,
    c.comboLegsDescrip, 0 /* combo legs */, 0 /* order combo legs */,
    o.smartComboRoutingParams.length, o.smartComboRoutingParams.map((tv) => [tv.tag, tv.value]),
    o.scaleInitLevelSize, o.scaleSubsLevelSize, o.scalePriceIncrement,
    // a positive increment brings the rest of the scale fields along
    Number(o.scalePriceIncrement) > 0 ? [o.scalePriceAdjustValue, o.scalePriceAdjustInterval,
      o.scaleProfitOffset, o.scaleAutoReset, o.scaleInitPosition, o.scaleInitFillQty,
      o.scaleRandomPercent] : [],
    o.hedgeType, o.hedgeType ? o.hedgeParam : [],
    o.optOutSmartRouting, o.clearingAccount, o.clearingIntent, o.notHeld,
    c.deltaNeutralContract ? [1, c.deltaNeutralContract.conId, c.deltaNeutralContract.delta,
      c.deltaNeutralContract.price] : 0,
    o.algoStrategy, o.algoStrategy ? [o.algoParams.length, o.algoParams.map((tv) => [tv.tag, tv.value])] : [],
    o.solicited, o.whatIf,
    o.state.status, o.state.initMarginBefore, o.state.maintMarginBefore, o.state.equityWithLoanBefore,
    o.state.initMarginChange, o.state.maintMarginChange, o.state.equityWithLoanChange,
    o.state.initMarginAfter, o.state.maintMarginAfter, o.state.equityWithLoanAfter,
    o.state.commission, o.state.minCommission, o.state.maxCommission, o.state.commissionCurrency,
    o.state.warningText,
    o.randomizeSize, o.randomizePrice,
    // not a pegged-to-benchmark order, so no benchmark fields before the conditions
    o.conditions.length, o.conditions.map(conditionFields),
    o.conditions.length ? [o.conditionsIgnoreRth, o.conditionsCancelOrder] : [],
    o.adjustedOrderType, o.triggerPrice, o.trailStopPrice, o.lmtPriceOffset, o.adjustedStopPrice,
    o.adjustedStopLimitPrice, o.adjustedTrailingAmount, o.adjustableTrailingUnit,
    o.softDollarTier.name, o.softDollarTier.value, o.softDollarTier.displayName,
    o.cashQty, o.dontUseAutoPriceForHedge, o.isOmsContainer, o.discretionaryUpToLimitPrice,
    o.usePriceMgmtAlgo, o.duration, o.postToAts, o.autoCancelParent,
    o.minTradeQty, o.minCompeteSize, o.competeAgainstBestOffset, o.midOffsetAtWhole, o.midOffsetAtHalf,
    o.customerAccount, o.professionalCustomer, o.bondAccruedInterest, o.includeOvernight,
    o.extOperator, o.manualOrderIndicator,
  ]);
}

// A completed order: a shorter sequence than the open-order report, without the order id,
// client id and margin figures, with the completion time and status near the end.
function completedOrder(o) {
  const c = o.contract;
  return frame([
    IN.COMPLETED_ORDER,
    c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth, c.strike, c.right, c.multiplier,
    c.exchange, c.currency, c.localSymbol, c.tradingClass,
    o.action, o.totalQuantity, o.orderType, o.lmtPrice, o.auxPrice, o.tif, o.ocaGroup, o.account,
    o.openClose, o.origin, o.orderRef, o.permId, o.outsideRth, o.hidden, o.discretionaryAmt,
    o.goodAfterTime, o.faGroup, o.faMethod, o.faPercentage, o.modelCode, o.goodTillDate, o.rule80A,
    o.percentOffset, o.settlingFirm, o.shortSaleSlot, o.designatedLocation, o.exemptCode,
    o.startingPrice, o.stockRefPrice, o.delta, o.stockRangeLower, o.stockRangeUpper, o.displaySize,
    o.sweepToFill, o.allOrNone, o.minQty, o.ocaType, o.triggerMethod,
    o.volatility, o.volatilityType, o.deltaNeutralOrderType, o.deltaNeutralAuxPrice,
    // fewer delta-neutral fields here than in the open-order report
    o.deltaNeutralOrderType ? [o.deltaNeutralConId, o.deltaNeutralShortSale, o.deltaNeutralShortSaleSlot,
      o.deltaNeutralDesignatedLocation] : [],
    o.continuousUpdate, o.referencePriceType, o.trailStopPrice, o.trailingPercent,
    c.comboLegsDescrip, 0 /* combo legs */, 0 /* order combo legs */,
    o.smartComboRoutingParams.length, o.smartComboRoutingParams.map((tv) => [tv.tag, tv.value]),
    o.scaleInitLevelSize, o.scaleSubsLevelSize, o.scalePriceIncrement,
    o.hedgeType, o.hedgeType ? o.hedgeParam : [],
    o.clearingAccount, o.clearingIntent, o.notHeld,
    0, // no delta-neutral contract
    o.algoStrategy, o.algoStrategy ? [o.algoParams.length, o.algoParams.map((tv) => [tv.tag, tv.value])] : [],
    o.solicited, o.state.status, o.randomizeSize, o.randomizePrice,
    o.conditions.length, o.conditions.map(conditionFields),
    o.conditions.length ? [o.conditionsIgnoreRth, o.conditionsCancelOrder] : [],
    o.trailStopPrice, o.lmtPriceOffset, o.cashQty, o.dontUseAutoPriceForHedge, o.isOmsContainer,
    o.autoCancelDate, o.filledQuantity, o.refFuturesConId, o.autoCancelParent, o.shareholder,
    o.imbalanceOnly, o.routeMarketableToBbo, o.parentPermId, o.state.completedTime, o.state.completedStatus,
    o.minTradeQty, o.minCompeteSize, o.competeAgainstBestOffset, o.midOffsetAtWhole, o.midOffsetAtHalf,
    o.customerAccount, o.professionalCustomer,
  ]);
}

// Each condition: its type and conjunction, then the fields its type carries.
function conditionFields(k) {
  const head = [k.type, k.conjunctionConnection];
  switch (k.type) {
    case 1: return [head, k.isMore, k.value, k.conId, k.exchange, k.triggerMethod]; // price
    case 3: return [head, k.isMore, k.value]; // time
    case 6: return [head, k.isMore, k.value, k.conId, k.exchange]; // volume
    default: throw new Error(`no fixture support for condition type ${k.type}`);
  }
}

function accountValue(key, value, currency, account) {
  return frame([IN.ACCT_VALUE, 2, key, value, currency, account]);
}

function portfolioValue(p) {
  const c = p.contract;
  return frame([IN.PORTFOLIO_VALUE, 8, c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth,
    c.strike, c.right, c.multiplier, c.primaryExchange, c.currency, c.localSymbol, c.tradingClass,
    p.position, p.marketPrice, p.marketValue, p.averageCost, p.unrealizedPNL, p.realizedPNL, p.accountName]);
}

// From this version on contract data carries no version field, and size rules instead of the
// old size tick and market-data size multiplier.
function contractData(reqId, d) {
  const c = d.contract;
  return frame([
    IN.CONTRACT_DATA, reqId, c.symbol, c.secType, c.lastTradeDateOrContractMonth, c.lastTradeDate,
    c.strike, c.right, c.exchange, c.currency, c.localSymbol, d.marketName, c.tradingClass, c.conId,
    d.minTick, c.multiplier, d.orderTypes, d.validExchanges, d.priceMagnifier, d.underConId,
    d.longName, c.primaryExchange, d.contractMonth, d.industry, d.category, d.subcategory,
    d.timeZoneId, d.tradingHours, d.liquidHours, d.evRule, d.evMultiplier,
    d.secIdList.length, d.secIdList.map((tv) => [tv.tag, tv.value]),
    d.aggGroup, d.underSymbol, d.underSecType, d.marketRuleIds, d.realExpirationDate, d.stockType,
    d.minSize, d.sizeIncrement, d.suggestedSizeIncrement,
    // not a fund: no fund fields
    d.ineligibilityReasonList.length, d.ineligibilityReasonList.map((r) => [r.id, r.description]),
  ]);
}

// From this version on execution data carries no version field.
function executionData(reqId, c, e) {
  return frame([
    IN.EXECUTION_DATA, reqId, e.orderId, c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth,
    c.strike, c.right, c.multiplier, c.exchange, c.currency, c.localSymbol, c.tradingClass,
    e.execId, e.time, e.acctNumber, e.exchange, e.side, e.shares, e.price, e.permId, e.clientId,
    e.liquidation, e.cumQty, e.avgPrice, e.orderRef, e.evRule, e.evMultiplier, e.modelCode,
    e.lastLiquidity, e.pendingPriceRevision,
  ]);
}

function commissionReport(r) {
  return frame([IN.COMMISSION_REPORT, 1, r.execId, r.commissionAndFees, r.currency, r.realizedPNL,
    r.yield, r.yieldRedemptionDate]);
}

// A position: the account, the contract as reports carry it (no primary exchange), the
// quantity and the average cost.
function position(account, c, pos, avgCost) {
  return frame([IN.POSITION, 3, account, c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth,
    c.strike, c.right, c.multiplier, c.exchange, c.currency, c.localSymbol, c.tradingClass, pos, avgCost]);
}

function accountUpdateMulti(reqId, account, modelCode, key, value, currency) {
  return frame([IN.ACCOUNT_UPDATE_MULTI, 1, reqId, account, modelCode, key, value, currency]);
}

// Profit and loss carry no version field.
const pnl = (reqId, daily, unrealized, realized) => frame([IN.PNL, reqId, daily, unrealized, realized]);
const pnlSingle = (reqId, pos, daily, unrealized, realized, value) =>
  frame([IN.PNL_SINGLE, reqId, pos, daily, unrealized, realized, value]);

// At this version the download's start and end texts come before the bars; the end callback
// follows the last bar.
function historicalData(reqId, start, end, bars) {
  return frame([IN.HISTORICAL_DATA, reqId, start, end, bars.length,
    bars.map((b) => [b.date, b.open, b.high, b.low, b.close, b.volume, b.wap, b.barCount])]);
}

function historicalDataUpdate(reqId, b) {
  return frame([IN.HISTORICAL_DATA_UPDATE, reqId, b.barCount, b.date, b.open, b.close, b.high, b.low,
    b.wap, b.volume]);
}

function realtimeBar(reqId, b) {
  return frame([IN.REAL_TIME_BARS, 3, reqId, b.time, b.open, b.high, b.low, b.close, b.volume, b.wap,
    b.count]);
}

const hkStock = {
  conId: 86870433, symbol: '1157', secType: 'STK', lastTradeDateOrContractMonth: '', strike: 0, right: '',
  multiplier: '', exchange: 'SEHK', primaryExchange: 'SEHK', currency: 'HKD', localSymbol: '1157',
  tradingClass: '1157', comboLegsDescrip: '', lastTradeDate: '',
};
const future = {
  conId: 649180695, symbol: 'ES', secType: 'FUT', lastTradeDateOrContractMonth: '20270319', strike: 0,
  right: '', multiplier: '50', exchange: 'CME', primaryExchange: '', currency: 'USD', localSymbol: 'ESH7',
  tradingClass: 'ES', comboLegsDescrip: '', lastTradeDate: '20270319',
};
const cryptoPair = {
  conId: 479624278, symbol: 'BTC', secType: 'CRYPTO', lastTradeDateOrContractMonth: '', strike: 0,
  right: '', multiplier: '', exchange: 'PAXOS', primaryExchange: '', currency: 'USD', localSymbol: 'BTC.USD',
  tradingClass: 'BTC', comboLegsDescrip: '', lastTradeDate: '',
};

// A limit order as TWS reports it back, with the unset values TWS writes for unused fields.
function reportedOrder(over) {
  return {
    orderId: 101, contract: hkStock, action: 'SELL', totalQuantity: '200', orderType: 'LMT',
    lmtPrice: 9.99, auxPrice: '', tif: 'DAY', ocaGroup: '', account: kAccount, openClose: '', origin: 0,
    orderRef: '', clientId: 7, permId: kPermId, outsideRth: 0, hidden: 0, discretionaryAmt: 0,
    goodAfterTime: '', faGroup: '', faMethod: '', faPercentage: '', modelCode: '', goodTillDate: '',
    rule80A: '', percentOffset: '', settlingFirm: '', shortSaleSlot: 0, designatedLocation: '',
    exemptCode: -1, auctionStrategy: 0, startingPrice: '', stockRefPrice: '', delta: '',
    stockRangeLower: '', stockRangeUpper: '', displaySize: 0, blockOrder: 0, sweepToFill: 0, allOrNone: 0,
    minQty: '', ocaType: 3, eTradeOnly: 0, firmQuoteOnly: 0, nbboPriceCap: '', parentId: 0,
    triggerMethod: 0, volatility: '', volatilityType: 0, deltaNeutralOrderType: 'None',
    deltaNeutralAuxPrice: '', deltaNeutralConId: 0, deltaNeutralSettlingFirm: '',
    deltaNeutralClearingAccount: '', deltaNeutralClearingIntent: '', deltaNeutralOpenClose: '?',
    deltaNeutralShortSale: 0, deltaNeutralShortSaleSlot: 0, deltaNeutralDesignatedLocation: '', continuousUpdate: 0, referencePriceType: 0, trailStopPrice: '',
    trailingPercent: '', basisPoints: '', basisPointsType: '', scaleInitLevelSize: '',
    scaleSubsLevelSize: '', scalePriceIncrement: '', hedgeType: '', smartComboRoutingParams: [],
    algoParams: [], conditions: [], optOutSmartRouting: 0,
    clearingAccount: '', clearingIntent: 'IB', notHeld: 0, algoStrategy: '', solicited: 0, whatIf: 0,
    state: {
      status: 'Submitted', initMarginBefore: MAXD, maintMarginBefore: MAXD, equityWithLoanBefore: MAXD,
      initMarginChange: MAXD, maintMarginChange: MAXD, equityWithLoanChange: MAXD, initMarginAfter: MAXD,
      maintMarginAfter: MAXD, equityWithLoanAfter: MAXD, commission: MAXD, minCommission: MAXD,
      maxCommission: MAXD, commissionCurrency: '', warningText: '',
    },
    randomizeSize: 0, randomizePrice: 0, adjustedOrderType: 'None', triggerPrice: '',
    lmtPriceOffset: '', adjustedStopPrice: '', adjustedStopLimitPrice: '', adjustedTrailingAmount: '',
    adjustableTrailingUnit: 0, softDollarTier: { name: '', value: '', displayName: '' }, cashQty: '',
    dontUseAutoPriceForHedge: 0, isOmsContainer: 0, discretionaryUpToLimitPrice: 0, usePriceMgmtAlgo: 0,
    duration: '', postToAts: '', autoCancelParent: 0, minTradeQty: '', minCompeteSize: '',
    competeAgainstBestOffset: '', midOffsetAtWhole: '', midOffsetAtHalf: '', customerAccount: '',
    professionalCustomer: 0, bondAccruedInterest: '', includeOvernight: 0, extOperator: '',
    manualOrderIndicator: '',
    ...over,
  };
}

function details(contract, over) {
  return {
    contract, marketName: contract.tradingClass, minTick: 0.01, orderTypes: 'ACTIVETIM,LMT,MKT,STP',
    validExchanges: contract.exchange, priceMagnifier: 1, underConId: 0, longName: '', contractMonth: '',
    industry: '', category: '', subcategory: '', timeZoneId: 'Asia/Hong_Kong',
    tradingHours: '20261222:0930-20261222:1200;20261222:1300-20261222:1600',
    liquidHours: '20261222:0930-20261222:1200;20261222:1300-20261222:1600', evRule: '', evMultiplier: '',
    secIdList: [], aggGroup: 1, underSymbol: '', underSecType: '', marketRuleIds: '26',
    realExpirationDate: '', stockType: '', minSize: '1', sizeIncrement: '1', suggestedSizeIncrement: '100',
    ineligibilityReasonList: [], ...over,
  };
}

// The frames, in the order TWS could send them after a client's start-API.
function callbackStream() {
  return [
    nextValidId(1),
    managedAccounts(`${kAccount},DU7654321`),
    error(-1, 2104, 'Market data farm connection is OK:hkfarm'),
    error(-1, 2158, 'Sec-def data farm connection is OK:secdefhk'),
    marketDataType(5, 3),
    frame([IN.TICK_REQ_PARAMS, 5, 0.01, 'a60001', 3]), // no version field
    frame([IN.TICK_REQ_PARAMS, 22, 0.00005, '', 0]),
    error(5, 10167, 'Requested market data is not subscribed. Displaying delayed market data.'),
    tickPrice(5, 1, 9.99, '100', 1), // bid with a size: a derived bid-size callback follows
    tickPrice(5, 2, 10.01, '12.7', 0),
    tickPrice(5, 4, 10.006, '0.5', 2), // last, past limit
    tickPrice(5, 6, -1, '', 0), // high unavailable, no size
    tickPrice(5, 9, 0, '', 0), // close of zero
    tickPrice(6, 2, 1.08235, '', 0), // ask with an unset size
    tickPrice(5, 66, 9.98, '300', 4), // delayed bid, pre-open
    tickPrice(5, 68, 10, '0', 0), // delayed last with a zero size
    tickSize(5, 8, '123456.75'), // fractional volume
    tickSize(5, 0, ''), // unset bid size
    tickSize(23, 5, '0.00000001'), // a crypto size increment
    tickSize(5, 34, '-1'), // unavailable
    tickPrice(5, 7, MAXD, '', 0), // low as TWS writes an unset price
    frame([IN.TICK_SNAPSHOT_END, 1, 22]),
    tickString(5, 45, '1766424000'),
    tickString(5, 32, ''),
    tickGeneric(5, 49, 0),
    tickGeneric(5, 46, 2.5),
    contractData(10, details(hkStock, {
      longName: 'GUANGDONG BAIYUN \\u00e9 AIRPORT', industry: 'Industrial', category: 'Transportation',
      subcategory: 'Airlines', secIdList: [{ tag: 'ISIN', value: 'CNE100000X85' }], stockType: 'COMMON',
    })),
    contractData(11, details(future, {
      marketName: 'ES', minTick: 0.25, contractMonth: '202703', timeZoneId: 'US/Central',
      underConId: 11004968, underSymbol: 'ES', underSecType: 'IND', realExpirationDate: '20270319',
      evMultiplier: MAXD, marketRuleIds: '67,67', minSize: '1', sizeIncrement: '1', suggestedSizeIncrement: '1',
      ineligibilityReasonList: [{ id: 'E1', description: 'not for retail' }],
    })),
    contractData(13, details(cryptoPair, {
      minTick: 0.25, timeZoneId: 'US/Eastern', minSize: '0.0001', sizeIncrement: '0.00000001',
      suggestedSizeIncrement: '0.0001', aggGroup: MAXI, priceMagnifier: 1,
    })),
    contractData(14, { // everything a contract-data message may leave empty
      contract: { symbol: 'EUR', secType: 'CASH', lastTradeDateOrContractMonth: '', lastTradeDate: '', strike: '',
        right: '', exchange: 'IDEALPRO', currency: 'USD', localSymbol: 'EUR.USD', tradingClass: 'EUR.USD',
        conId: 12087792, multiplier: '', primaryExchange: '' },
      marketName: '', minTick: '', orderTypes: '', validExchanges: '', priceMagnifier: '', underConId: '',
      longName: '', contractMonth: '', industry: '', category: '', subcategory: '', timeZoneId: '',
      tradingHours: '', liquidHours: '', evRule: '', evMultiplier: '', secIdList: [], aggGroup: '',
      underSymbol: '', underSecType: '', marketRuleIds: '', realExpirationDate: '', stockType: '',
      minSize: '', sizeIncrement: '', suggestedSizeIncrement: '', ineligibilityReasonList: [],
    }),
    contractDataEnd(14),
    contractDataEnd(10),
    contractDataEnd(11),
    contractDataEnd(13),
    error(12, 200, 'No security definition has been found for the request'),
    openOrder(reportedOrder({})),
    openOrder(reportedOrder({
      orderId: 104, contract: future, action: 'SELL', totalQuantity: '1', orderType: 'STP', lmtPrice: '',
      auxPrice: 5012.25, tif: 'GTC', orderRef: 'stop leg', outsideRth: 1, parentId: 103, duration: 30,
      state: { ...reportedOrder({}).state, status: 'PreSubmitted', commission: 2.25, commissionCurrency: 'USD' },
    })),
    openOrder(reportedOrder({
      orderId: -5, contract: cryptoPair, action: 'BUY', totalQuantity: '0.0125', lmtPrice: 0.5,
      tif: 'IOC', clientId: 0, account: '', state: { ...reportedOrder({}).state, status: 'Inactive',
        warningText: 'outside of trading hours' },
    })),
    openOrder(reportedOrder({ // the counted and conditional groups of the message
      orderId: 108, contract: { ...future, deltaNeutralContract: { conId: 11004968, delta: 0.45, price: 5010.5 } },
      action: 'BUY', totalQuantity: '3', lmtPrice: 5000.25, algoStrategy: 'Adaptive',
      algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }, { tag: 'x', value: '' }],
      smartComboRoutingParams: [{ tag: 'NonGuaranteed', value: '1' }], hedgeType: 'D', hedgeParam: '0.5',
      scaleInitLevelSize: 100, scaleSubsLevelSize: 50, scalePriceIncrement: 0.05, scalePriceAdjustValue: 0.01,
      scalePriceAdjustInterval: 60, scaleProfitOffset: 0.1, scaleAutoReset: 1, scaleInitPosition: 0,
      scaleInitFillQty: 0, scaleRandomPercent: 1,
      conditions: [
        { type: 1, conjunctionConnection: 'a', isMore: 1, value: '5005.5', conId: 649180695, exchange: 'CME', triggerMethod: 2 },
        { type: 3, conjunctionConnection: 'o', isMore: 0, value: '20261222 15:00:00 US/Central' },
        { type: 6, conjunctionConnection: 'a', isMore: 1, value: '25000', conId: 649180695, exchange: 'CME' },
      ],
      conditionsIgnoreRth: 1, conditionsCancelOrder: 0,
    })),
    frame([IN.OPEN_ORDER_END, 1]),
    completedOrder(reportedOrder({
      orderId: 0, clientId: 0, tif: 'GTC', autoCancelDate: '', filledQuantity: '200', refFuturesConId: 0,
      autoCancelParent: 0, shareholder: '', imbalanceOnly: 0, routeMarketableToBbo: 0, parentPermId: 0,
      state: { ...reportedOrder({}).state, status: 'Filled', completedTime: '20261222 10:15:02 Asia/Hong_Kong',
        completedStatus: 'Filled Size: 200' },
    })),
    completedOrder(reportedOrder({
      contract: future, action: 'BUY', totalQuantity: '2', orderType: 'STP', lmtPrice: '', auxPrice: 5001.5,
      permId: '991', filledQuantity: '0', deltaNeutralOrderType: '', autoCancelDate: '20261223', refFuturesConId: 5,
      autoCancelParent: 1, shareholder: 'sh', imbalanceOnly: 1, routeMarketableToBbo: 1, parentPermId: kPermId,
      conditions: [{ type: 3, conjunctionConnection: 'a', isMore: 1, value: '20261222 15:00:00 US/Central' }],
      conditionsIgnoreRth: 0, conditionsCancelOrder: 1,
      state: { ...reportedOrder({}).state, status: 'Cancelled', completedTime: '20261222 10:20:00 US/Central',
        completedStatus: 'Cancelled by Trader' },
    })),
    frame([IN.COMPLETED_ORDERS_END]),
    orderStatus({ orderId: 101, status: 'PreSubmitted', filled: '0', remaining: '200', avgFillPrice: 0,
      permId: kPermId, parentId: 0, lastFillPrice: 0, clientId: 7, whyHeld: '', mktCapPrice: 0 }),
    orderStatus({ orderId: 101, status: 'Filled', filled: '0.5', remaining: '199.5', avgFillPrice: 9.99,
      permId: kPermId, parentId: -1, lastFillPrice: 9.99, clientId: 7, whyHeld: 'locate', mktCapPrice: MAXD }),
    error(101, 201, 'Order rejected - reason:caf\\u00e9 closed', '{"rejectReason":"price out of range","code":8}'),
    executionData(-1, hkStock, {
      orderId: 101, execId: '0000e0d5.6712a1b3.01.01', time: '20261222 10:15:02 Asia/Hong_Kong',
      acctNumber: kAccount, exchange: 'SEHK', side: 'SLD', shares: '0.5', price: 9.99, permId: kPermId,
      clientId: 7, liquidation: 0, cumQty: '0.5', avgPrice: 9.99, orderRef: '', evRule: '', evMultiplier: '',
      modelCode: '', lastLiquidity: 2, pendingPriceRevision: 0,
    }),
    executionData(77, future, {
      orderId: 0, execId: '0000e0d5.6712a1b4.01.01', time: '20261222 10:15:03 US/Central',
      acctNumber: kAccount, exchange: 'CME', side: 'BOT', shares: '1', price: 5012.25, permId: '991',
      clientId: 0, liquidation: 1, cumQty: '1', avgPrice: 5012.25, orderRef: 'ref', evRule: 'aaa',
      evMultiplier: 1.5, modelCode: 'm', lastLiquidity: 1, pendingPriceRevision: 1,
    }),
    frame([IN.EXECUTION_DATA_END, 1, 77]),
    commissionReport({ execId: '0000e0d5.6712a1b3.01.01', commissionAndFees: 18.5, currency: 'HKD',
      realizedPNL: MAXD, yield: MAXD, yieldRedemptionDate: 0 }),
    commissionReport({ execId: '0000e0d5.6712a1b4.01.01', commissionAndFees: 2.25, currency: 'USD',
      realizedPNL: -125.5, yield: '', yieldRedemptionDate: 20270101 }),
    accountValue('CashBalance', '100000.25', 'HKD', kAccount),
    accountValue('AccountCode', kAccount, '', kAccount),
    accountValue('NetLiquidationByCurrency', '-12.5', 'BASE', kAccount),
    portfolioValue({ contract: hkStock, position: '-200', marketPrice: 9.99, marketValue: -1998,
      averageCost: 10.0125, unrealizedPNL: 4.5, realizedPNL: 0, accountName: kAccount }),
    portfolioValue({ contract: cryptoPair, position: '0.0125', marketPrice: 98765.4321, marketValue: 1234.57,
      averageCost: 90000, unrealizedPNL: MAXD, realizedPNL: MAXD, accountName: kAccount }),
    portfolioValue({ contract: future, position: '1', marketPrice: 5012.25, marketValue: 250612.5,
      averageCost: 250000, unrealizedPNL: 612.5, realizedPNL: 0, accountName: kAccount }),
    frame([IN.ACCT_UPDATE_TIME, 1, '10:16']),
    frame([IN.ACCOUNT_SUMMARY, 1, 9, kAccount, 'NetLiquidation', '100000.25', 'HKD']),
    frame([IN.ACCOUNT_SUMMARY, 1, 9, kAccount, 'AccountType', 'INDIVIDUAL', '']),
    frame([IN.ACCOUNT_SUMMARY_END, 1, 9]),
    frame([IN.ACCT_DOWNLOAD_END, 1, kAccount]),
    position(kAccount, hkStock, '-200', 10.0125),
    position(kAccount, cryptoPair, '0.0125', 90000),
    position('DU7654321', future, '0', 0), // closed today: TWS still lists it
    frame([IN.POSITION_END, 1]),
    accountUpdateMulti(70, kAccount, '', 'NetLiquidation', '100000.25', 'HKD'),
    accountUpdateMulti(70, kAccount, '', 'AccountCode', kAccount, ''),
    accountUpdateMulti(71, '', 'model', 'TotalCashValue', '-12.5', 'BASE'),
    frame([IN.ACCOUNT_UPDATE_MULTI_END, 1, 70]),
    pnl(80, -25.5, 612.5, 0),
    pnl(80, 0, MAXD, MAXD), // nothing to work out yet
    pnlSingle(81, '-200', 4.5, 4.5, 0, -1998),
    pnlSingle(81, '0.0125', MAXD, MAXD, MAXD, 1234.57),
    historicalData(40, '20261221 09:30:00 Asia/Hong_Kong', '20261222 09:30:00 Asia/Hong_Kong', [
      { date: '1766367000', open: 9.9, high: 10.1, low: 9.85, close: 10, volume: '12500.5', wap: '9.975', barCount: 31 },
      { date: '1766367060', open: 10, high: 10, low: 10, close: 10, volume: '0', wap: '10', barCount: 0 },
    ]),
    historicalData(41, '', '', []), // an empty download still ends
    historicalData(43, '20261122', '20261222', [
      { date: '20261221', open: 1.0823, high: 1.0851, low: 1.0799, close: 1.0834, volume: '-1', wap: '-1', barCount: -1 },
    ]),
    historicalDataUpdate(42, { barCount: 17, date: '1766367300', open: 5010, close: 5012.25, high: 5013,
      low: 5009.75, wap: '5011.4', volume: '321.25' }),
    realtimeBar(30, { time: 1766367305, open: 9.99, high: 10.01, low: 9.98, close: 10, volume: '1500',
      wap: '9.995', count: 12 }),
    realtimeBar(31, { time: 1766367310, open: 1.08235, high: 1.0824, low: 1.0823, close: 1.08238,
      volume: '-1', wap: '-1', count: -1 }),
    // Reference data and depth; the option lists come as TWS sends them, ordered and once each.
    frame([IN.HEAD_TIMESTAMP, 50, '20000103-14:30:00']),
    frame([IN.USER_INFO, 51, '']),
    frame([IN.SCANNER_PARAMETERS, 1, '<ScanParameterResponse/>']),
    frame([IN.SECURITY_DEFINITION_OPTION_PARAMETER, 52, 'SMART', 265598, 'AAPL', '100', 2, '20270115',
      '20270219', 3, 170, 187.5, 200]),
    frame([IN.SECURITY_DEFINITION_OPTION_PARAMETER, 52, 'CBOE', 265598, 'AAPL', '100', 0, 0]),
    frame([IN.SECURITY_DEFINITION_OPTION_PARAMETER_END, 52]),
    frame([IN.MARKET_DEPTH, 1, 53, 0, 0, 1, 189.99, '300']),
    frame([IN.MARKET_DEPTH, 1, 53, 2, 2, 0, 190.04, '']),
    frame([IN.MARKET_DEPTH_L2, 1, 54, 1, 'NASDAQ', 1, 0, 190.01, '0.5', 1]),
    frame([IN.CURRENT_TIME, 1, 1766367311]),
  ];
}

function contractDataEnd(reqId) {
  return frame([IN.CONTRACT_DATA_END, 1, reqId]);
}

module.exports = { callbackStream, IN };
