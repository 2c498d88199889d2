'use strict';
// A strategy session of @stoqey/ib (an independent TWS client) against twssim with exchange
// rules on a Sunday: every common call ends, either with its answer (a closed market's
// figures, the last trading days' history, reference data, the account and orders) or, for
// a request twssim does not serve, with an error carrying the call's own request id. None
// may leave the client waiting for ever.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startTwssim } = require('../lib/twssim.js');

const TWSSIM = process.env.TWSSIM;
const kSunday = 1798941600;  // 2027-01-03 10:00 Hong Kong, Saturday 21:00 in New York
const kWait = 10000;

function startSim() {
  return startTwssim(TWSSIM, ['--exchange-rules', '--start', String(kSunday)], kWait);
}

// Resolves with the first event `name` whose arguments pass `where`; rejects after kWait.
function once(ib, name, where, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      ib.off(name, handler);
      reject(new Error(`${what}: no ${name} within ${kWait} ms`));
    }, kWait);
    function handler(...args) {
      if (!where(...args)) return;
      clearTimeout(timer);
      ib.off(name, handler);
      resolve(args);
    }
    ib.on(name, handler);
  });
}

test('a Sunday session of @stoqey/ib ends every call', async () => {
  const { IBApi, EventName, SecType, OrderAction, OrderType, BarSizeSetting, WhatToShow, DurationUnit, ScanCode } =
    require('@stoqey/ib');
  const { proc, port } = await startSim();
  const ib = new IBApi({ host: '127.0.0.1', port, clientId: 9, maxReqPerSec: 1000 });
  const errors = [];
  ib.on(EventName.error, (err, code, reqId) => errors.push({ text: String(err && err.message), code, reqId }));
  try {
    const ready = once(ib, EventName.nextValidId, () => true, 'connect');
    ib.connect();
    const [firstId] = await ready;
    const aapl = { symbol: 'AAPL', secType: SecType.STK, exchange: 'SMART', currency: 'USD' };
    const hk = { symbol: '1157', secType: SecType.STK, exchange: 'SEHK', currency: 'HKD' };
    const eur = { symbol: 'EUR', secType: SecType.CASH, exchange: 'IDEALPRO', currency: 'USD' };
    const byId = (id) => (reqId) => reqId === id;
    const finished = (id) => (reqId, time) => reqId === id && String(time).startsWith('finished');
    const account = await (async () => {
      const p = once(ib, EventName.managedAccounts, () => true, 'reqManagedAccts');
      ib.reqManagedAccts();
      return (await p)[0].split(',')[0];
    })();
    const details = once(ib, EventName.contractDetails, byId(101), 'reqContractDetails');
    ib.reqContractDetails(101, aapl);
    const ruleId = Number(String((await details)[1].marketRuleIds).split(',')[0]);

    // [what, the call, the event that answers it, which of them]; `refused`: an error with
    // the call's id (code 321) is its answer.
    const calls = [
      ['reqCurrentTime', () => ib.reqCurrentTime(), EventName.currentTime, () => true],
      ['reqIds', () => ib.reqIds(), EventName.nextValidId, () => true],
      ['reqContractDetails SEHK', () => ib.reqContractDetails(102, hk), EventName.contractDetailsEnd, byId(102)],
      ['reqContractDetails forex', () => ib.reqContractDetails(103, eur), EventName.contractDetailsEnd, byId(103)],
      ['reqMarketDataType', () => ib.reqMarketDataType(1), EventName.marketDataType, () => true],
      ['reqMktData snapshot', () => ib.reqMktData(104, aapl, '', true, false), EventName.tickSnapshotEnd, byId(104)],
      ['reqMktData SEHK closed', () => ib.reqMktData(105, hk, '', false, false), EventName.tickPrice, byId(105)],
      ['reqMktData forex closed', () => ib.reqMktData(106, eur, '', false, false), EventName.tickPrice, byId(106)],
      ['reqMktData generic ticks', () => ib.reqMktData(107, aapl, '233,236', false, false), EventName.tickPrice, byId(107)],
      ['reqHistoricalData 1 D hourly RTH', () => ib.reqHistoricalData(108, aapl, '', '1 D', BarSizeSetting.HOURS_ONE,
        WhatToShow.TRADES, 1, 1, false), EventName.historicalData, finished(108)],
      ['reqHistoricalData 2 D minutes SEHK', () => ib.reqHistoricalData(109, hk, '', '2 D', BarSizeSetting.MINUTES_ONE,
        WhatToShow.TRADES, 1, 1, false), EventName.historicalData, finished(109)],
      ['reqHistoricalData 1 M daily', () => ib.reqHistoricalData(110, aapl, '', '1 M', BarSizeSetting.DAYS_ONE,
        WhatToShow.TRADES, 0, 1, false), EventName.historicalData, finished(110)],
      ['reqHistoricalData forex midpoint', () => ib.reqHistoricalData(111, eur, '', '1 D', BarSizeSetting.HOURS_ONE,
        WhatToShow.MIDPOINT, 0, 2, false), EventName.historicalData, finished(111)],
      ['reqHeadTimestamp', () => ib.reqHeadTimestamp(112, aapl, WhatToShow.TRADES, true, 1), EventName.headTimestamp, byId(112)],
      ['reqMatchingSymbols', () => ib.reqMatchingSymbols(113, 'AA'), EventName.symbolSamples, byId(113)],
      ['reqMarketRule', () => ib.reqMarketRule(ruleId), EventName.marketRule, (id) => id === ruleId],
      ['reqSecDefOptParams', () => ib.reqSecDefOptParams(114, 'AAPL', '', SecType.STK, 265598),
        EventName.securityDefinitionOptionParameterEnd, byId(114)],
      ['reqSmartComponents', () => ib.reqSmartComponents(115, '9c0001'), EventName.smartComponents, byId(115)],
      ['reqUserInfo', () => ib.reqUserInfo(116), EventName.userInfo, byId(116)],
      ['reqFamilyCodes', () => ib.reqFamilyCodes(), EventName.familyCodes, () => true],
      ['reqNewsProviders', () => ib.reqNewsProviders(), EventName.newsProviders, () => true],
      ['reqScannerParameters', () => ib.reqScannerParameters(), EventName.scannerParameters, () => true],
      ['reqMktDepthExchanges', () => ib.reqMktDepthExchanges(), EventName.mktDepthExchanges, () => true],
      ['reqSoftDollarTiers', () => ib.reqSoftDollarTiers(117), EventName.softDollarTiers, byId(117)],
      ['reqPositions', () => ib.reqPositions(), EventName.positionEnd, () => true],
      ['reqAccountSummary', () => ib.reqAccountSummary(118, 'All', 'NetLiquidation,BuyingPower'),
        EventName.accountSummaryEnd, byId(118)],
      ['reqAccountUpdates', () => ib.reqAccountUpdates(true, account), EventName.accountDownloadEnd, () => true],
      ['reqPnL', () => ib.reqPnL(119, account, ''), EventName.pnl, byId(119)],
      ['reqOpenOrders', () => ib.reqOpenOrders(), EventName.openOrderEnd, () => true],
      ['reqAllOpenOrders', () => ib.reqAllOpenOrders(), EventName.openOrderEnd, () => true],
      ['reqCompletedOrders', () => ib.reqCompletedOrders(false), EventName.completedOrdersEnd, () => true],
      ['reqExecutions', () => ib.reqExecutions(120, {}), EventName.execDetailsEnd, byId(120)],
      ['placeOrder on a closed market', () => ib.placeOrder(firstId + 1, aapl,
        { action: OrderAction.BUY, orderType: OrderType.LMT, totalQuantity: 1, lmtPrice: 100, transmit: true }),
      EventName.orderStatus, (id) => id === firstId + 1],
      ['cancelOrder', () => ib.cancelOrder(firstId + 1), EventName.orderStatus,
        (id, status) => id === firstId + 1 && status === 'Cancelled'],
      ['reqMktDepth', () => ib.reqMktDepth(121, aapl, 5, false), EventName.updateMktDepth, byId(121)],
      ['reqMktDepth SMART', () => ib.reqMktDepth(127, aapl, 5, true), EventName.updateMktDepthL2, byId(127)],
      ['cancelMktDepth', () => { ib.cancelMktDepth(121, false); ib.cancelMktDepth(127, true); ib.reqCurrentTime(); },
        EventName.currentTime, () => true],
      // A closed market sends no ticks: asked and cancelled without an error for its id.
      ['reqTickByTickData', () => { ib.reqTickByTickData(122, aapl, 'Last', 0, false); ib.cancelTickByTickData(122); ib.reqCurrentTime(); },
        EventName.currentTime, () => true],
      ['reqHistoricalTicks', () => ib.reqHistoricalTicks(123, aapl, '20261231 10:00:00 US/Eastern', '', 10,
        WhatToShow.TRADES, 1, false), EventName.historicalTicksLast, byId(123)],
      ['reqHistoricalTicks BID_ASK before the end', () => ib.reqHistoricalTicks(128, aapl, '',
        '20261231 16:00:00 US/Eastern', 10, WhatToShow.BID_ASK, 1, false), EventName.historicalTicksBidAsk, byId(128)],
      ['reqHistogramData', () => ib.reqHistogramData(124, aapl, false, 1, DurationUnit.WEEK), EventName.histogramData, byId(124)],
      // The peer writes the scan code's name from its enum.
      ['reqScannerSubscription', () => ib.reqScannerSubscription(125,
        { instrument: 'STK', locationCode: 'STK.US.MAJOR', scanCode: ScanCode.TOP_PERC_GAIN, numberOfRows: 5 }),
      EventName.scannerDataEnd, byId(125)],
      ['cancelScannerSubscription', () => { ib.cancelScannerSubscription(125); ib.reqCurrentTime(); },
        EventName.currentTime, () => true],
      ['reqFundamentalData', () => ib.reqFundamentalData(126, aapl, 'ReportSnapshot'), 'refused', 126],
    ];
    for (const [what, call, event, where] of calls) {
      if (event === 'refused') {
        const deadline = Date.now() + kWait;
        call();
        while (!errors.some((e) => e.reqId === where) && Date.now() < deadline) {
          await new Promise((r) => setTimeout(r, 5));
        }
        const e = errors.find((x) => x.reqId === where);
        assert.ok(e, `${what}: no error with its id ${where}`);
        assert.equal(e.code, 321, `${what}: ${e.text}`);
        assert.match(e.text, /not served by twssim/, what);
        continue;
      }
      const answer = once(ib, event, where, what);
      call();
      await answer;
    }
    // Only refusals and expected notices were errors: the order's warning 399 (not placed
    // until the open) and 202 (its cancel), no error carrying the id of a served call.
    const refusedIds = new Set(calls.filter((c) => c[2] === 'refused').map((c) => c[3]));
    const unexpected = errors.filter((e) => e.reqId > 0 && !refusedIds.has(e.reqId) && e.code !== 399 && e.code !== 202);
    assert.deepEqual(unexpected, []);
  } finally {
    ib.disconnect();
    proc.kill('SIGTERM');
  }
});
