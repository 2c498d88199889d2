'use strict';
// Turns one request line of twscli's input format into the same call on @stoqey/ib.
// Arguments a line leaves out take the API's defaults on both sides; the peer is given them
// explicitly here because it sends whatever it holds (an absent field goes out empty).

// The broker's Contract defaults, in the peer's field names.
const kContractDefaults = {
  conId: 0,
  symbol: '',
  secType: '',
  lastTradeDateOrContractMonth: '',
  strike: 0,
  right: '',
  multiplier: '',
  exchange: '',
  primaryExch: '',
  currency: '',
  localSymbol: '',
  tradingClass: '',
  includeExpired: false,
  secIdType: '',
  secId: '',
  issuerId: '',
};

// The broker's Order defaults that go on the wire as a value; every field left out here is
// unset (DBL_MAX / INT_MAX / empty text) and goes out as an empty field.
const kOrderDefaults = {
  action: '',
  orderType: '',
  tif: '',
  ocaGroup: '',
  account: '',
  openClose: '',
  origin: 0,
  orderRef: '',
  transmit: true,
  parentId: 0,
  blockOrder: false,
  sweepToFill: false,
  displaySize: 0,
  triggerMethod: 0,
  outsideRth: false,
  hidden: false,
  discretionaryAmt: 0,
  goodAfterTime: '',
  goodTillDate: '',
  faGroup: '',
  faMethod: '',
  faPercentage: '',
  modelCode: '',
  shortSaleSlot: 0,
  designatedLocation: '',
  exemptCode: -1,
  ocaType: 0,
  rule80A: '',
  settlingFirm: '',
  allOrNone: false,
  eTradeOnly: false,
  firmQuoteOnly: false,
  auctionStrategy: 0,
  overridePercentageConstraints: false,
  deltaNeutralOrderType: '',
  continuousUpdate: false,
  scaleTable: '',
  activeStartTime: '',
  activeStopTime: '',
  hedgeType: '',
  optOutSmartRouting: false,
  clearingAccount: '',
  clearingIntent: '',
  notHeld: false,
  algoStrategy: '',
  algoId: '',
  whatIf: false,
  orderMiscOptions: '',
  solicited: false,
  randomizeSize: false,
  randomizePrice: false,
  adjustedOrderType: '',
  adjustableTrailingUnit: 0,
  extOperator: '',
  mifid2DecisionMaker: '',
  mifid2DecisionAlgo: '',
  mifid2ExecutionTrader: '',
  mifid2ExecutionAlgo: '',
  dontUseAutoPriceForHedge: false,
  isOmsContainer: false,
  discretionaryUpToLimitPrice: false,
  autoCancelParent: false,
  advancedErrorOverride: '',
  manualOrderTime: '',
  customerAccount: '',
  professionalCustomer: false,
  includeOvernight: false,
};

// The broker's ExecutionFilter defaults.
const kExecutionFilterDefaults = { clientId: 0, acctCode: '', time: '', symbol: '', secType: '', exchange: '', side: '' };

function peerContract(c) {
  const out = { ...kContractDefaults };
  for (const [k, v] of Object.entries(c)) out[k === 'primaryExchange' ? 'primaryExch' : k] = v;
  return out;
}

// The peer writes a condition's value from its strValue; the rest keep their names.
const peerCondition = ({ value, ...rest }) => ({ ...rest, strValue: value });

function peerOrder(o) {
  const out = { ...kOrderDefaults, ...o };
  if (o.totalQuantity !== undefined) out.totalQuantity = Number(o.totalQuantity);
  if (o.competeAgainstBestOffset === 'Infinity') out.competeAgainstBestOffset = Infinity;
  if (o.conditions) {
    out.conditions = o.conditions.map(peerCondition);
    out.conditionsIgnoreRth ??= false;
    out.conditionsCancelOrder ??= false;
  }
  return out;
}

// The broker's ScannerSubscription defaults: unset bounds go out empty on both sides. The peer
// takes the scan code as its enum and writes the enum's name.
const kScannerSubscriptionDefaults = {
  numberOfRows: -1, instrument: '', locationCode: '', moodyRatingAbove: '', moodyRatingBelow: '',
  spRatingAbove: '', spRatingBelow: '', maturityDateAbove: '', maturityDateBelow: '',
  excludeConvertible: false, scannerSettingPairs: '', stockTypeFilter: '',
};

function peerSubscription(s) {
  const { ScanCode } = require('@stoqey/ib');
  return { ...kScannerSubscriptionDefaults, ...s, scanCode: ScanCode[s.scanCode] };
}

function tagValues(list) {
  return (list || []).map(({ tag, value }) => ({ tag, value }));
}

function callPeer(ib, r) {
  switch (r.req) {
    case 'reqIds':
      return ib.reqIds(r.numIds);
    case 'reqMarketDataType':
      return ib.reqMarketDataType(r.marketDataType);
    case 'reqContractDetails':
      return ib.reqContractDetails(r.reqId, peerContract(r.contract));
    case 'reqMktData':
      return ib.reqMktData(r.reqId, peerContract(r.contract), r.genericTickList ?? '', r.snapshot ?? false,
        r.regulatorySnapshot ?? false);
    case 'cancelMktData':
      return ib.cancelMktData(r.reqId);
    case 'reqRealTimeBars':
      return ib.reqRealTimeBars(r.reqId, peerContract(r.contract), r.barSize, r.whatToShow, r.useRTH,
        tagValues(r.realTimeBarsOptions));
    case 'cancelRealTimeBars':
      return ib.cancelRealTimeBars(r.reqId);
    case 'reqHistoricalData':
      return ib.reqHistoricalData(r.reqId, peerContract(r.contract), r.endDateTime, r.durationStr,
        r.barSizeSetting, r.whatToShow, r.useRTH, r.formatDate, r.keepUpToDate);
    case 'cancelHistoricalData':
      return ib.cancelHistoricalData(r.reqId);
    case 'placeOrder':
      return ib.placeOrder(r.orderId, peerContract(r.contract), peerOrder(r.order));
    case 'cancelOrder':
      return ib.cancelOrder(r.orderId, {
        manualOrderCancelTime: '',
        extOperator: '',
        manualOrderIndicator: undefined,
        ...(r.orderCancel || {}),
      });
    case 'reqAccountUpdates':
      return ib.reqAccountUpdates(r.subscribe, r.acctCode);
    case 'reqCurrentTime':
      return ib.reqCurrentTime();
    case 'reqOpenOrders':
      return ib.reqOpenOrders();
    case 'reqAllOpenOrders':
      return ib.reqAllOpenOrders();
    case 'reqAutoOpenOrders':
      return ib.reqAutoOpenOrders(r.bAutoBind);
    case 'reqCompletedOrders':
      return ib.reqCompletedOrders(r.apiOnly);
    case 'reqExecutions':
      return ib.reqExecutions(r.reqId, { ...kExecutionFilterDefaults, ...r.filter });
    case 'reqAccountSummary':
      return ib.reqAccountSummary(r.reqId, r.groupName, r.tags);
    case 'cancelAccountSummary':
      return ib.cancelAccountSummary(r.reqId);
    case 'reqPositions':
      return ib.reqPositions();
    case 'cancelPositions':
      return ib.cancelPositions();
    case 'reqAccountUpdatesMulti':
      return ib.reqAccountUpdatesMulti(r.reqId, r.account ?? '', r.modelCode ?? '', r.ledgerAndNLV ?? false);
    case 'cancelAccountUpdatesMulti':
      return ib.cancelAccountUpdatesMulti(r.reqId);
    case 'reqPnL':
      return ib.reqPnL(r.reqId, r.account, r.modelCode ?? '');
    case 'cancelPnL':
      return ib.cancelPnL(r.reqId);
    case 'reqPnLSingle':
      return ib.reqPnLSingle(r.reqId, r.account, r.modelCode ?? '', r.conId);
    case 'cancelPnLSingle':
      return ib.cancelPnLSingle(r.reqId);
    case 'reqMktDepth':
      return ib.reqMktDepth(r.reqId, peerContract(r.contract), r.numRows, r.isSmartDepth ?? false,
        tagValues(r.mktDepthOptions));
    case 'cancelMktDepth':
      return ib.cancelMktDepth(r.reqId, r.isSmartDepth ?? false);
    case 'reqTickByTickData':
      return ib.reqTickByTickData(r.reqId, peerContract(r.contract), r.tickType, r.numberOfTicks ?? 0,
        r.ignoreSize ?? false);
    case 'cancelTickByTickData':
      return ib.cancelTickByTickData(r.reqId);
    case 'reqHeadTimestamp':
      return ib.reqHeadTimestamp(r.reqId, peerContract(r.contract), r.whatToShow, r.useRTH, r.formatDate ?? 1);
    case 'reqSecDefOptParams':
      return ib.reqSecDefOptParams(r.reqId, r.underlyingSymbol, r.futFopExchange ?? '', r.underlyingSecType,
        r.underlyingConId);
    case 'reqUserInfo':
      return ib.reqUserInfo(r.reqId);
    case 'reqScannerParameters':
      return ib.reqScannerParameters();
    case 'reqScannerSubscription':
      return ib.reqScannerSubscription(r.reqId, peerSubscription(r.subscription),
        tagValues(r.scannerSubscriptionOptions), tagValues(r.scannerSubscriptionFilterOptions));
    case 'cancelScannerSubscription':
      return ib.cancelScannerSubscription(r.reqId);
    default:
      throw new Error(`no peer call for ${r.req}`);
  }
}

module.exports = { callPeer, peerContract, peerOrder, kContractDefaults, kOrderDefaults };
