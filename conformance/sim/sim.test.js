'use strict';
// twssim against an independent client: @stoqey/ib (pinned in conformance/package-lock.json)
// connects to the simulator and goes through the handshake, contract details, market data and
// its type, realtime and historical bars, orders with fills, executions and commissions,
// account updates and errors. Every value the peer decodes must equal what the scenario
// (scenario.json, or the simulator's model where noted) sent.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startTwssim } = require('../lib/twssim.js');

const TWSSIM = process.env.TWSSIM;
const kWait = 10000;

function startSim() {
  return startTwssim(TWSSIM, ['--scenario', path.join(__dirname, 'scenario.json')], kWait);
}

// Every event the peer emits, in order, with a way to wait for some.
class Events {
  constructor(ib, names) {
    this.list = [];
    this.waiters = [];
    for (const name of names) {
      ib.on(name, (...args) => {
        this.list.push({ name, args });
        this.waiters = this.waiters.filter((w) => !w());
      });
    }
  }
  of(name, where = () => true) { return this.list.filter((e) => e.name === name && where(...e.args)); }
  wait(name, count = 1, where = () => true) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.of(name, where);
        if (found.length >= count) { resolve(found); return true; }
        return false;
      };
      if (check()) return;
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${count} ${name}`)), kWait);
      this.waiters.push(() => { const done = check(); if (done) clearTimeout(timer); return done; });
    });
  }
}

test('twssim as seen by @stoqey/ib', async (t) => {
  const { IBApi, EventName, SecType, OrderAction, OrderType, BarSizeSetting, WhatToShow } = require('@stoqey/ib');
  const scenario = JSON.parse(fs.readFileSync(path.join(__dirname, 'scenario.json'), 'utf8'));
  const rule = (on, id) => scenario.rules.find((r) => r.on === on && (r.match.reqId === id || r.match.orderId === id));
  const { proc, port } = await startSim();
  const ib = new IBApi({ host: '127.0.0.1', port, clientId: 7, maxReqPerSec: 1000 });
  const ev = new Events(ib, Object.values(EventName));
  t.after(() => { ib.disconnect(); proc.kill('SIGTERM'); });
  ib.connect();

  const conf = { symbol: 'CONF', secType: SecType.STK, exchange: 'SMART', currency: 'USD' };
  const hk = { symbol: '1157', secType: SecType.STK, exchange: 'SEHK', currency: 'HKD' };

  await t.test('handshake', async () => {
    const [next] = await ev.wait(EventName.nextValidId);
    assert.equal(next.args[0], scenario.next_valid_id);
    const [accounts] = await ev.wait(EventName.managedAccounts);
    assert.equal(accounts.args[0], scenario.account);
    // Each market data farm (2104) and HMDS farm (2106) the instruments use, then the
    // sec-def farm (2158) last: the US farms (CONF) and Hong Kong's (the built-in 1157) among them.
    await ev.wait(EventName.info, 1, (message, code) => code === 2158);
    const notices = ev.of(EventName.info).map((e) => [e.args[1], e.args[0]]);
    const codes = notices.map(([code]) => code);
    assert.deepEqual(codes, [...codes].sort((a, b) => a - b));
    assert.deepEqual(new Set(codes), new Set([2104, 2106, 2158]));
    assert.equal(codes.filter((c) => c === 2158).length, 1);
    const farms = (code) => notices.filter(([c]) => c === code).map(([, m]) => m.split(':')[1]);
    for (const farm of ['usfarm', 'hfarm']) assert.ok(farms(2104).includes(farm), farm);
    for (const farm of ['ushmds', 'hkhmds']) assert.ok(farms(2106).includes(farm), farm);
    assert.equal(ib.serverVersion, 193);
  });

  await t.test('contract details equal the scenario instrument', async () => {
    ib.reqContractDetails(11, conf);
    await ev.wait(EventName.contractDetailsEnd, 1, (id) => id === 11);
    const details = ev.of(EventName.contractDetails, (id) => id === 11);
    assert.equal(details.length, 1);
    const d = details[0].args[1];
    const i = scenario.instruments[0];
    assert.deepEqual(
      { conId: d.contract.conId, symbol: d.contract.symbol, secType: d.contract.secType,
        exchange: d.contract.exchange, primaryExch: d.contract.primaryExch, currency: d.contract.currency,
        localSymbol: d.contract.localSymbol, tradingClass: d.contract.tradingClass },
      { conId: i.con_id, symbol: i.symbol, secType: i.sec_type, exchange: i.exchange,
        primaryExch: i.primary_exchange, currency: i.currency, localSymbol: i.local_symbol,
        tradingClass: i.trading_class });
    assert.equal(d.marketName, i.market_name);
    assert.equal(d.minTick, i.min_tick);
    assert.equal(d.orderTypes, i.order_types);
    assert.equal(d.validExchanges, i.valid_exchanges);
    assert.equal(d.longName, i.long_name);
    assert.equal(d.industry, i.industry);
    assert.equal(d.category, i.category);
    assert.equal(d.subcategory, i.subcategory);
    assert.equal(d.timeZoneId, i.time_zone_id);
    // A week of sessions; weekends and holidays read CLOSED.
    assert.match(d.tradingHours, /^\d{8}:(0930-\d{8}:1600|CLOSED)(;\d{8}:(0930-\d{8}:1600|CLOSED)){6}$/);
    assert.equal(d.marketRuleIds, i.market_rule_ids);
    assert.equal(d.stockType, i.stock_type);
    assert.equal(Number(d.suggestedSizeIncrement), i.suggested_size_increment);

    ib.reqContractDetails(12, { symbol: 'ES', secType: SecType.FUT, exchange: 'CME', currency: 'USD', lastTradeDateOrContractMonth: '20270319' });
    await ev.wait(EventName.contractDetailsEnd, 1, (id) => id === 12);
    const es = ev.of(EventName.contractDetails, (id) => id === 12).map((e) => e.args[1]);
    assert.equal(es.length, 1);
    assert.equal(es[0].contract.lastTradeDateOrContractMonth, '20270319');
    assert.equal(es[0].contract.multiplier, 50);
    assert.equal(es[0].contract.localSymbol, 'ESH7');
    assert.equal(es[0].minTick, 0.25);
  });

  await t.test('errors: no match, and an injected one', async () => {
    ib.reqContractDetails(13, { ...conf, currency: 'EUR' });
    const [none] = await ev.wait(EventName.error, 1, (err, code, id) => id === 13);
    assert.equal(none.args[1], 200);
    assert.equal(none.args[0].message, 'No security definition has been found for the request');
    ib.reqContractDetails(9999, conf);
    const [injected] = await ev.wait(EventName.error, 1, (err, code, id) => id === 9999);
    const sent = rule('reqContractDetails', 9999).send[0].error;
    assert.equal(injected.args[1], sent.code);
    assert.equal(injected.args[0].message, sent.message);
  });

  await t.test('market data type and scripted ticks', async () => {
    ib.reqMarketDataType(3);
    const [type] = await ev.wait(EventName.marketDataType);
    assert.deepEqual(type.args, [-1, 3]);
    ib.reqMarketDataType(1);
    ib.reqMktData(1001, conf, '', false, false);
    const sent = rule('reqMktData', 1001).send;
    const prices = await ev.wait(EventName.tickPrice, 2, (id) => id === 1001);
    assert.deepEqual(prices.map((e) => e.args.slice(0, 3)),
      sent.slice(0, 2).map((s) => [1001, s.tick_price.field, s.tick_price.price]));
    // The ask size inside the ask tick, then the size tick. The peer drops the bid size that
    // rides in the bid tick: its size tick type is 0, which the peer's own check takes for none.
    const sizes = await ev.wait(EventName.tickSize, 2, (id) => id === 1001);
    assert.deepEqual(sizes.map((e) => [e.args[1], Number(e.args[2])]), [[3, 200], [8, 12345]]);
    const [str] = await ev.wait(EventName.tickString, 1, (id) => id === 1001);
    assert.deepEqual(str.args, [1001, 45, '1798000000']);
  });

  await t.test('market data from the model', async () => {
    ib.reqMktData(1002, hk, '', false, false);
    const ticks = await ev.wait(EventName.tickPrice, 9, (id) => id === 1002);
    for (const e of ticks) {
      // Bid, ask and last, and the day's high, low, close and open once.
      assert.ok([1, 2, 4, 6, 7, 9, 14].includes(e.args[1]), `tick type ${e.args[1]}`);
      assert.ok(e.args[2] > 0);
      assert.ok(Math.abs(e.args[2] * 100 - Math.round(e.args[2] * 100)) < 1e-6, `off tick ${e.args[2]}`);
    }
    // The peer reads the minimum tick as an integer, so only the other two fields compare.
    const [params] = await ev.wait(EventName.tickReqParams, 1, (id) => id === 1002);
    assert.deepEqual([params.args[2], params.args[3]], ['9c0001', 3]);
    ib.cancelMktData(1002);
  });

  await t.test('realtime bars: scripted values, then model bars on 5-second boundaries', async () => {
    ib.reqRealTimeBars(2001, conf, 5, WhatToShow.TRADES, false);
    const bars = await ev.wait(EventName.realtimeBar, 2, (id) => id === 2001);
    const sent = rule('reqRealTimeBars', 2001).send.map((s) => s.realtime_bar);
    assert.deepEqual(bars.map((e) => e.args.map(Number)),
      sent.map((b) => [2001, b.time, b.open, b.high, b.low, b.close, b.volume, b.wap, b.count]));
    ib.reqRealTimeBars(2002, hk, 5, WhatToShow.TRADES, false);
    const model = await ev.wait(EventName.realtimeBar, 3, (id) => id === 2002);
    const times = model.map((e) => e.args[1]);
    for (const time of times) assert.equal(time % 5, 0);
    assert.equal(times[1] - times[0], 5);
    ib.cancelRealTimeBars(2002);
  });

  await t.test('historical bars: scripted values, then the model honouring the request', async () => {
    ib.reqHistoricalData(3001, hk, '', '120 S', BarSizeSetting.MINUTES_ONE, WhatToShow.TRADES, 0, 1, false);
    const sent = rule('reqHistoricalData', 3001).send[0].historical_bars;
    const all = await ev.wait(EventName.historicalData, sent.bars.length + 1, (id) => id === 3001);
    assert.deepEqual(all.slice(0, -1).map((e) => e.args.slice(1, 9).map((v, k) => (k === 0 ? v : Number(v)))),
      sent.bars.map((b) => [b.date, b.open, b.high, b.low, b.close, b.volume, b.count, b.wap]));
    assert.equal(all.at(-1).args[1], `finished-${sent.start}-${sent.end}`);

    ib.reqHistoricalData(3002, hk, '20261222 12:00:00 Asia/Hong_Kong', '1800 S', BarSizeSetting.MINUTES_ONE,
      WhatToShow.TRADES, 0, 1, false);
    const model = await ev.wait(EventName.historicalData, 31, (id) => id === 3002);
    assert.equal(model.length, 31);
    assert.equal(model[0].args[1], '20261222 11:30:00 Asia/Hong_Kong');
    assert.equal(model[29].args[1], '20261222 11:59:00 Asia/Hong_Kong');
    assert.equal(model[30].args[1], 'finished-20261222 11:30:00 Asia/Hong_Kong-20261222 12:00:00 Asia/Hong_Kong');
    for (const e of model.slice(0, 30)) assert.ok(e.args[3] >= e.args[4], 'high below low');
  });

  await t.test('orders: scripted reports equal the scenario', async () => {
    ib.placeOrder(5001, conf, { action: OrderAction.BUY, orderType: OrderType.MKT, totalQuantity: 300, tif: 'DAY', transmit: true });
    const sent = Object.fromEntries(rule('placeOrder', 5001).send.map((s) => Object.entries(s)[0]));
    const [open] = await ev.wait(EventName.openOrder, 1, (id) => id === 5001);
    assert.equal(open.args[2].permId, sent.open_order.permId);
    assert.equal(open.args[3].status, sent.open_order.status);
    assert.equal(open.args[1].symbol, 'CONF');
    const [status] = await ev.wait(EventName.orderStatus, 1, (id) => id === 5001);
    const os_ = sent.order_status;
    assert.deepEqual(status.args.slice(0, 8).map((v, k) => (k === 1 ? v : Number(v))),
      [5001, os_.status, os_.filled, os_.remaining, os_.avgFillPrice, os_.permId, 0, os_.lastFillPrice]);
    const [exec] = await ev.wait(EventName.execDetails, 1, (req, c, x) => x.orderId === 5001);
    const x = exec.args[2];
    const sx = sent.execution;
    assert.deepEqual(
      [x.execId, x.time, x.side, Number(x.shares), x.price, x.permId, Number(x.cumQty), x.avgPrice, x.exchange, x.acctNumber],
      [sx.execId, sx.time, sx.side, sx.shares, sx.price, sx.permId, sx.cumQty, sx.avgPrice, sx.exchange, scenario.account]);
    const [comm] = await ev.wait(EventName.commissionReport, 1, (r) => r.execId === sx.execId);
    assert.equal(comm.args[0].commission, sent.commission.commission);
    assert.equal(comm.args[0].currency, sent.commission.currency);
    assert.equal(comm.args[0].realizedPNL, sent.commission.realizedPNL);
  });

  await t.test('orders: the model fills, cancels and rejects', async () => {
    ib.placeOrder(5002, hk, { action: OrderAction.BUY, orderType: OrderType.MKT, totalQuantity: 2000, tif: 'DAY', transmit: true });
    const [fill] = await ev.wait(EventName.orderStatus, 1, (id, s) => id === 5002 && s === 'Filled');
    assert.equal(Number(fill.args[2]), 2000);
    assert.equal(Number(fill.args[3]), 0);
    const statuses = ev.of(EventName.orderStatus, (id) => id === 5002).map((e) => e.args[1]);
    assert.deepEqual(statuses, ['PreSubmitted', 'Submitted', 'Filled']);
    const [exec] = await ev.wait(EventName.execDetails, 1, (r, c, x) => x.orderId === 5002);
    const x = exec.args[2];
    assert.equal(exec.args[1].localSymbol, '1157');
    assert.equal(Number(x.cumQty), 2000);
    assert.equal(x.avgPrice, fill.args[4]);
    assert.equal(x.permId, fill.args[5]);
    const [comm] = await ev.wait(EventName.commissionReport, 1, (r) => r.execId === x.execId);
    assert.equal(comm.args[0].currency, 'HKD');
    assert.ok(comm.args[0].commission > 0);

    ib.placeOrder(5003, hk, { action: OrderAction.SELL, orderType: OrderType.LMT, lmtPrice: 99, totalQuantity: 200, tif: 'DAY', transmit: true });
    await ev.wait(EventName.orderStatus, 1, (id, s) => id === 5003 && s === 'Submitted');
    ib.cancelOrder(5003);
    await ev.wait(EventName.orderStatus, 1, (id, s) => id === 5003 && s === 'Cancelled');

    ib.placeOrder(5004, hk, { action: OrderAction.BUY, orderType: OrderType.LMT, lmtPrice: 6.505, totalQuantity: 200, tif: 'DAY', transmit: true });
    const [rejected] = await ev.wait(EventName.error, 1, (err, code, id) => id === 5004);
    assert.equal(rejected.args[1], 110);
  });

  await t.test('account updates', async () => {
    ib.reqAccountUpdates(true, scenario.account);
    const [end] = await ev.wait(EventName.accountDownloadEnd);
    assert.equal(end.args[0], scenario.account);
    const values = ev.of(EventName.updateAccountValue);
    const scripted = rule('reqAccountUpdates', undefined) ?? scenario.rules.find((r) => r.on === 'reqAccountUpdates');
    const sv = scripted.before[0].account_value;
    assert.deepEqual(values[0].args, [sv.key, sv.value, sv.currency, scenario.account]);
    const keys = new Set(values.map((e) => `${e.args[0]}/${e.args[2]}`));
    for (const k of ['CashBalance/BASE', 'CashBalance/HKD', 'CashBalance/USD', 'AvailableFunds/USD',
      'BuyingPower/USD', 'MaintMarginReq/USD', 'UnrealizedPnL/USD', 'RealizedPnL/USD']) {
      assert.ok(keys.has(k), k);
    }
    const portfolio = ev.of(EventName.updatePortfolio);
    const held = portfolio.find((e) => e.args[0].localSymbol === '1157');
    assert.ok(held, 'no portfolio line for the filled order');
    assert.equal(Number(held.args[1]), 2000);
    assert.equal(held.args[7], scenario.account);
    assert.match(ev.of(EventName.updateAccountTime)[0].args[0], /^\d\d:\d\d$/);
    ib.reqAccountUpdates(false, scenario.account);
  });

  // What a client syncs at connect, through the peer's own calls that resolve on the end
  // messages; a second client, connected after the fills above, gets them all.
  await t.test('positions, account summary, executions and open orders complete for another client', async () => {
    const { IBApiNext } = require('@stoqey/ib');
    const { firstValueFrom, timeout } = require('rxjs');
    const next = new IBApiNext({ host: '127.0.0.1', port });
    t.after(() => next.disconnect());
    next.connect(8);
    const within = (observable) => firstValueFrom(observable.pipe(timeout(kWait)));
    const withinPromise = (promise, what) => Promise.race([promise,
      new Promise((resolve, reject) => setTimeout(() => reject(new Error(`${what} never completed`)), kWait))]);

    const positions = await within(next.getPositions());
    const held = (positions.all.get(scenario.account) ?? []).find((p) => p.contract.localSymbol === '1157');
    assert.ok(held, 'no position for the filled order');
    assert.equal(Number(held.pos), 2000);

    const summary = await within(next.getAccountSummary('All', 'NetLiquidation,TotalCashValue,BuyingPower'));
    const tags = summary.all.get(scenario.account);
    for (const tag of ['NetLiquidation', 'TotalCashValue', 'BuyingPower']) {
      assert.ok(tags?.get(tag)?.get('USD'), `no ${tag} in USD`);
    }

    const executions = await withinPromise(next.getExecutionDetails({}), 'getExecutionDetails');
    assert.ok(executions.some((x) => x.execution.orderId === 5002), 'the model fill of order 5002');
    const mine = await withinPromise(next.getExecutionDetails({ clientId: 8 }), 'getExecutionDetails');
    assert.deepEqual(mine, [], 'client 8 filled nothing');

    ib.placeOrder(5005, hk, { action: OrderAction.BUY, orderType: OrderType.LMT, lmtPrice: 1, totalQuantity: 200, tif: 'DAY', transmit: true });
    await ev.wait(EventName.orderStatus, 1, (id, s) => id === 5005 && s === 'Submitted');
    const open = await withinPromise(next.getAllOpenOrders(), 'getAllOpenOrders');
    assert.deepEqual(open.map((o) => o.orderId), [5005]);
    assert.equal(open[0].orderState.status, 'Submitted');
    ib.reqCompletedOrders(false);
    await ev.wait(EventName.completedOrdersEnd);
    const completed = ev.of(EventName.completedOrder).map((e) => e.args[2].status);
    assert.ok(completed.includes('Filled') && completed.includes('Cancelled'), completed.join());
    ib.cancelOrder(5005);
  });
});
