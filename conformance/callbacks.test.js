'use strict';
// Callbacks, value for value: one recorded server stream holding every incoming message kind
// is played to @stoqey/ib and to our EClient (through twscli); the sequence of callbacks our
// client makes, with their arguments, must equal the sequence of events the peer emits.
// kPeerEvents is the one table from the peer's event names and arguments to our callbacks.
// Where the peer itself loses information, kPeerGaps says so and the fixture's own bytes
// stand in for it; nothing in our output is skipped.

const test = require('node:test');
const assert = require('node:assert/strict');
const { RecordingServer } = require('./lib/recording_server');
const { runTwscli } = require('./lib/twscli');
const { connectPeer } = require('./lib/peer');
const { callbackStream, IN } = require('./lib/callback_stream');
const { compareValue } = require('./lib/compare');
const { fieldsOf } = require('./lib/wire');

const renameKeys = (obj, names) => {
  if (!obj) return obj;
  const out = {};
  for (const [k, v] of Object.entries(obj)) out[names[k] ?? k] = v;
  return out;
};
// The peer's record field names that differ from the broker's.
const contractOf = (c) => renameKeys(c, { primaryExch: 'primaryExchange', comboLegsDescription: 'comboLegsDescrip' });
const detailsOf = (d) => ({ ...d, contract: contractOf(d.contract) });
const orderStateOf = (s) => renameKeys(s, {
  commission: 'commissionAndFees',
  minCommission: 'minCommissionAndFees',
  maxCommission: 'maxCommissionAndFees',
  commissionCurrency: 'commissionAndFeesCurrency',
});
// The peer keeps each condition as a class of its own kind (price, time, volume...) holding
// the value under the kind's name; ours keeps the value text of any kind as `value`.
const conditionOf = (k) => {
  const { price, time, volume, percent, value, ...rest } = k;
  return { ...rest, value: [price, time, volume, percent, value].find((v) => v !== undefined) };
};
const orderOf = (o) => (o.conditions ? { ...o, conditions: o.conditions.map(conditionOf) } : o);
const bar = (date, open, high, low, close, volume, barCount, wap) => ({ date, open, high, low, close, volume, wap, barCount });

// Peer event name -> our callback, argument by argument.
const kPeerEvents = {
  nextValidId: (orderId) => ({ cb: 'nextValidId', orderId }),
  managedAccounts: (accountsList) => ({ cb: 'managedAccounts', accountsList }),
  // The peer reports errors without a request id (-1) as "info" and drops their reject JSON.
  info: (message, code) => ({
    cb: 'error', reqId: -1, errorCode: code, errorString: message, advancedOrderRejectJson: '',
  }),
  error: (err, code, reqId, reject) => ({
    cb: 'error', reqId, errorCode: code, errorString: err.message, advancedOrderRejectJson: reject ?? '',
  }),
  marketDataType: (reqId, marketDataType) => ({ cb: 'marketDataType', reqId, marketDataType }),
  tickPrice: (reqId, tickType, price, anyAttrib) => ({ cb: 'tickPrice', reqId, tickType, price, attrib: { anyAttrib } }),
  tickSize: (reqId, tickType, size) => ({ cb: 'tickSize', reqId, tickType, size }),
  tickString: (reqId, tickType, value) => ({ cb: 'tickString', reqId, tickType, value }),
  tickGeneric: (reqId, tickType, value) => ({ cb: 'tickGeneric', reqId, tickType, value }),
  tickSnapshotEnd: (reqId) => ({ cb: 'tickSnapshotEnd', reqId }),
  tickReqParams: (reqId, minTick, bboExchange, snapshotPermissions) => ({
    cb: 'tickReqParams', reqId, minTick, bboExchange, snapshotPermissions,
  }),
  accountSummary: (reqId, account, tag, value, currency) => ({ cb: 'accountSummary', reqId, account, tag, value, currency }),
  accountSummaryEnd: (reqId) => ({ cb: 'accountSummaryEnd', reqId }),
  position: (account, c, position, avgCost) => ({ cb: 'position', account, contract: contractOf(c), position, avgCost }),
  positionEnd: () => ({ cb: 'positionEnd' }),
  accountUpdateMulti: (reqId, account, modelCode, key, value, currency) => ({
    cb: 'accountUpdateMulti', reqId, account, modelCode, key, value, currency,
  }),
  accountUpdateMultiEnd: (reqId) => ({ cb: 'accountUpdateMultiEnd', reqId }),
  pnl: (reqId, dailyPnL, unrealizedPnL, realizedPnL) => ({ cb: 'pnl', reqId, dailyPnL, unrealizedPnL, realizedPnL }),
  pnlSingle: (reqId, pos, dailyPnL, unrealizedPnL, realizedPnL, value) => ({
    cb: 'pnlSingle', reqId, pos, dailyPnL, unrealizedPnL, realizedPnL, value,
  }),
  contractDetails: (reqId, d) => ({ cb: 'contractDetails', reqId, contractDetails: detailsOf(d) }),
  contractDetailsEnd: (reqId) => ({ cb: 'contractDetailsEnd', reqId }),
  openOrder: (orderId, c, o, s) => ({
    cb: 'openOrder', orderId, contract: contractOf(c), order: orderOf(o), orderState: orderStateOf(s),
  }),
  openOrderEnd: () => ({ cb: 'openOrderEnd' }),
  completedOrder: (c, o, s) => ({
    cb: 'completedOrder', contract: contractOf(c), order: orderOf(o), orderState: orderStateOf(s),
  }),
  completedOrdersEnd: () => ({ cb: 'completedOrdersEnd' }),
  orderStatus: (orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice, clientId, whyHeld, mktCapPrice) => ({
    cb: 'orderStatus', orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice,
    clientId, whyHeld, mktCapPrice,
  }),
  execDetails: (reqId, c, execution) => ({ cb: 'execDetails', reqId, contract: contractOf(c), execution }),
  execDetailsEnd: (reqId) => ({ cb: 'execDetailsEnd', reqId }),
  commissionReport: (r) => ({
    cb: 'commissionAndFeesReport',
    commissionAndFeesReport: renameKeys(r, { commission: 'commissionAndFees' }),
  }),
  updateAccountValue: (key, val, currency, accountName) => ({ cb: 'updateAccountValue', key, val, currency, accountName }),
  updatePortfolio: (c, position, marketPrice, marketValue, averageCost, unrealizedPNL, realizedPNL, accountName) => ({
    cb: 'updatePortfolio', contract: contractOf(c), position, marketPrice, marketValue, averageCost,
    unrealizedPNL, realizedPNL, accountName,
  }),
  updateAccountTime: (timeStamp) => ({ cb: 'updateAccountTime', timeStamp }),
  accountDownloadEnd: (accountName) => ({ cb: 'accountDownloadEnd', accountName }),
  // The peer signals the end of a download as one more bar whose date is "finished-{start}-{end}".
  historicalData: (reqId, date, open, high, low, close, volume, barCount, wap) =>
    (date.startsWith('finished')
      ? { cb: 'historicalDataEnd', reqId, finished: date }
      : { cb: 'historicalData', reqId, bar: bar(date, open, high, low, close, volume, barCount, wap) }),
  historicalDataUpdate: (reqId, date, open, high, low, close, volume, barCount, wap) => ({
    cb: 'historicalDataUpdate', reqId, bar: bar(date, open, high, low, close, volume, barCount, wap),
  }),
  realtimeBar: (reqId, time, open, high, low, close, volume, wap, count) => ({
    cb: 'realtimeBar', reqId, time, open, high, low, close, volume, wap, count,
  }),
  currentTime: (time) => ({ cb: 'currentTime', time }),
  headTimestamp: (reqId, headTimestamp) => ({ cb: 'headTimestamp', reqId, headTimestamp }),
  userInfo: (reqId, whiteBrandingId) => ({ cb: 'userInfo', reqId, whiteBrandingId }),
  scannerParameters: (xml) => ({ cb: 'scannerParameters', xml }),
  securityDefinitionOptionParameter: (reqId, exchange, underlyingConId, tradingClass, multiplier, expirations, strikes) => ({
    cb: 'securityDefinitionOptionalParameter', reqId, exchange, underlyingConId, tradingClass, multiplier,
    expirations, strikes,
  }),
  securityDefinitionOptionParameterEnd: (reqId) => ({ cb: 'securityDefinitionOptionalParameterEnd', reqId }),
  updateMktDepth: (id, position, operation, side, price, size) => ({
    cb: 'updateMktDepth', id, position, operation, side, price, size,
  }),
  updateMktDepthL2: (id, position, marketMaker, operation, side, price, size, isSmartDepth) => ({
    cb: 'updateMktDepthL2', id, position, marketMaker, operation, side, price, size, isSmartDepth,
  }),
  disconnected: () => ({ cb: 'connectionClosed' }),
};
// Peer events that are about its own connection, not callbacks.
const kPeerHousekeeping = new Set(['connected', 'server', 'received', 'sent', 'result', 'all']);

// Leaves that need their own equality, each with its reason.
const kLeafRules = {
  // Our reject detail is the JSON text as TWS sent it; the peer parses it.
  'error.advancedOrderRejectJson': (ours, theirs) =>
    (theirs === '' ? ours === '' || ours === undefined : typeof ours === 'string' && ours !== ''
      && JSON.stringify(JSON.parse(ours)) === JSON.stringify(theirs)),
  // The peer folds the three attribute bits into one flag (any bit set); the bits themselves are
  // checked against the fixture below.
  'tickPrice.attrib': (ours, theirs) =>
    ours !== null && typeof ours === 'object'
    && Boolean(ours.canAutoExecute || ours.pastLimit || ours.preOpen) === theirs.anyAttrib,
  // The order reports do not carry transmit; ours keeps the API default.
  'openOrder.order.transmit': (ours, theirs) => theirs === undefined && ours === true,
  'completedOrder.order.transmit': (ours, theirs) => theirs === undefined && ours === true,
  // The peer reads an empty duration as 0; the field is sent empty when unset, and the
  // API's unset integer is 2147483647, which ours keeps. Set values must still agree.
  'openOrder.order.duration': (ours, theirs) => (theirs === 0 ? ours === 2147483647 : ours === theirs),
  // The peer reads the minimum tick as an integer (0.01 becomes 0); ours is checked against
  // the fixture below.
  'tickReqParams.minTick': (ours, theirs) => typeof ours === 'number' && Math.trunc(ours) === theirs,
  // The peer turns the contract's multiplier text into a number (and "" into 0).
  'contract.multiplier': (ours, theirs) => (ours === '' ? theirs === 0 : Number(ours) === theirs),
  // The peer reads an option chain's multiplier as a number as well.
  'securityDefinitionOptionalParameter.multiplier': (ours, theirs) => Number(ours) === theirs,
};

function ruleFor(cb) {
  const rules = {};
  for (const [path, rule] of Object.entries(kLeafRules)) {
    const [head, ...rest] = path.split('.');
    if (head === cb) rules[`${cb}.${rest.join('.')}`] = rule;
    else if (head === 'contract') {
      rules[`${cb}.contract.${rest.join('.')}`] = rule;
      rules[`${cb}.contractDetails.contract.${rest.join('.')}`] = rule;
    }
  }
  return rules;
}

// What the peer cannot witness, taken from the fixture's own frames instead.
const kPeerGaps = [
  'the peer emits no derived bid-size callback after a bid price (BID_SIZE is tick type 0 and its '
    + 'check treats 0 as "no size tick"); the expected callback is built from the frame\'s size',
  'the peer folds canAutoExecute, pastLimit and preOpen into one flag; our three bits are checked '
    + 'against the frame\'s attribute mask',
  'the peer reads tickReqParams\' minTick as an integer; ours is compared with the frame\'s value',
  'the peer does not pass the error time; at this server version the wire carries none, so ours must be 0',
];

const stream = callbackStream();
const tickPriceFrames = stream.map((f) => fieldsOf(f.subarray(4))).filter((f) => Number(f[0]) === IN.TICK_PRICE);

function peerSequence(events) {
  const out = [];
  let priceIndex = 0;
  for (const [name, args] of events) {
    if (kPeerHousekeeping.has(name)) continue;
    const map = kPeerEvents[name];
    if (!map) {
      out.push({ cb: `unmapped peer event ${name}`, args });
      continue;
    }
    out.push(map(...args));
    if (name === 'tickPrice') {
      const f = tickPriceFrames[priceIndex++];
      if (Number(f[3]) === 1) {
        out.push({ cb: 'tickSize', reqId: Number(f[2]), tickType: 0, size: f[5] === '' ? undefined : Number(f[5]) });
      }
    }
  }
  return out;
}

async function peerEvents() {
  const server = new RecordingServer({ afterStartApi: () => stream, closeAfterStream: true });
  const port = await server.listen();
  const ib = connectPeer(port, 7);
  const events = [];
  ib.on('all', (name, args) => events.push([name, args]));
  const done = new Promise((resolve) => ib.once('disconnected', resolve));
  ib.connect();
  await done;
  await server.close();
  return events;
}

async function ourCallbacks(chunkBytes = 0) {
  const server = new RecordingServer({ afterStartApi: () => stream, closeAfterStream: true, chunkBytes });
  const port = await server.listen();
  try {
    return await runTwscli({ port, clientId: 7, closeStdin: false, args: ['--max-rate', '0'] });
  } finally {
    await server.close();
  }
}

let theirs;
let ours;
test.before(async () => {
  theirs = peerSequence(await peerEvents());
  ours = await ourCallbacks();
});

test('the peer decodes the whole fixture without complaint', () => {
  const complaints = theirs.filter((e) => e.cb.startsWith('unmapped') || (e.cb === 'error' && e.errorCode === 505));
  assert.deepEqual(complaints, [], 'a fixture frame the peer cannot read would make this check meaningless');
});

test('twscli prints only JSON lines and ends when the server closes', () => {
  assert.deepEqual(ours.unparsable, [], `stderr:\n${ours.stderr}`);
  assert.deepEqual(ours.lines.filter((l) => l.twscli_error !== undefined), []);
  assert.equal(ours.signal, null);
  assert.equal(ours.code, 3, 'the documented status for a session TWS ended');
});

test('every callback and argument equals the peer\'s', () => {
  const mine = ours.lines.filter((l) => l.cb !== undefined);
  const report = [];
  for (let i = 0; i < Math.max(mine.length, theirs.length); i++) {
    const o = mine[i];
    const t = theirs[i];
    if (!o || !t || o.cb !== t.cb) {
      report.push(`#${i}: ours ${o ? o.cb : '-'}, peer ${t ? t.cb : '-'}\n   ours: ${JSON.stringify(o)}\n   peer: ${JSON.stringify(t)}`);
      if (report.length > 12) break;
      continue;
    }
    const diffs = [];
    // The peer joins the download's start and end into one text; so does our view of it.
    const view = o.cb === 'historicalDataEnd'
      ? { ...o, finished: `finished-${o.startDateStr}-${o.endDateStr}`, startDateStr: undefined, endDateStr: undefined }
      : o;
    compareValue(o.cb, view, t, diffs, ruleFor(o.cb));
    if (diffs.length) report.push(`#${i} ${o.cb}:\n   ${diffs.join('\n   ')}`);
  }
  assert.equal(report.length, 0, `callbacks differ (${mine.length} ours, ${theirs.length} peer):\n${report.join('\n')}`
    + `\nknown peer gaps, already allowed for:\n - ${kPeerGaps.join('\n - ')}`);
});

test('tick attributes, minimum ticks and error times match the fixture where the peer cannot tell', () => {
  const prices = ours.lines.filter((l) => l.cb === 'tickPrice');
  assert.equal(prices.length, tickPriceFrames.length);
  prices.forEach((p, i) => {
    const mask = Number(tickPriceFrames[i][6]);
    assert.deepEqual(p.attrib, {
      canAutoExecute: (mask & 1) !== 0, pastLimit: (mask & 2) !== 0, preOpen: (mask & 4) !== 0,
    }, `tickPrice #${i} with attribute mask ${mask}`);
  });
  const minTicks = stream.map((f) => fieldsOf(f.subarray(4))).filter((f) => Number(f[0]) === IN.TICK_REQ_PARAMS)
    .map((f) => Number(f[2]));
  assert.deepEqual(ours.lines.filter((l) => l.cb === 'tickReqParams').map((l) => l.minTick), minTicks);
  const errorTimes = ours.lines.filter((l) => l.cb === 'error').map((l) => l.errorTime);
  assert.ok(errorTimes.length > 0);
  assert.deepEqual(errorTimes, errorTimes.map(() => 0));
});

test('the same callbacks arrive when the stream comes a few bytes at a time', async () => {
  const split = await ourCallbacks(7);
  assert.equal(split.code, 3);
  assert.deepEqual(split.lines, ours.lines);
});

test('a message our client must skip is reported on standard error, never in the JSON lines', async () => {
  const { frame } = require('./lib/wire');
  const bad = frame([IN.TICK_PRICE, 6, 5, 1, 'not-a-price', '100', 0]);
  const after = frame([IN.CURRENT_TIME, 1, 1766367311]);
  const server = new RecordingServer({ afterStartApi: () => [stream[0], bad, after], closeAfterStream: true });
  const port = await server.listen();
  try {
    const run = await runTwscli({ port, closeStdin: false });
    assert.deepEqual(run.unparsable, [], 'standard output holds JSON lines only');
    assert.deepEqual(run.lines.map((l) => l.cb), ['nextValidId', 'currentTime', 'connectionClosed'],
      'the bad tick is skipped and the loop goes on');
    assert.match(run.stderr, /bad message skipped: id 1\b.*'not-a-price'/, `stderr: ${run.stderr}`);
    assert.equal(run.code, 3, 'TWS ended the session');
  } finally {
    await server.close();
  }
});
