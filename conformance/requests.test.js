'use strict';
// Requests, byte for byte: @stoqey/ib and our EClient (through twscli) each connect to a
// recording server at server version 193 and send the same table of requests; every frame
// they send must be identical. The few places where two correct clients may differ are listed
// in kAllowedDifferences with their reason; nothing else is tolerated.

const test = require('node:test');
const assert = require('node:assert/strict');
const { RecordingServer } = require('./lib/recording_server');
const { runTwscli } = require('./lib/twscli');
const { connectPeer } = require('./lib/peer');
const { callPeer } = require('./lib/peer_calls');
const { fieldsOf, showFields } = require('./lib/wire');
const { kRequests } = require('./lib/request_table');

// Where two correct clients may write different bytes. Each entry says where and why;
// a difference anywhere else fails the check.
const kAllowedDifferences = [
  {
    where: 'greeting: text after the version range',
    why: 'connection options (" +PACEAPI" and the like) are the client\'s choice; the peer sends none',
  },
  {
    where: 'start-API field 3 (optional capabilities)',
    why: 'capabilities are the client\'s choice; the peer always sends an empty text',
  },
  {
    where: 'cancelOrder last field (manualOrderIndicator) when unset',
    why: 'the peer writes 2147483647 for an unset integer here, the protocol\'s unset form is an '
      + 'empty field; TWS reads both as unset',
    applies: (label, index, ours, theirs, fieldCount) =>
      label.startsWith('cancelOrder') && index === fieldCount - 1
      && ['', '2147483647'].includes(ours) && theirs === '2147483647',
  },
  {
    where: 'placeOrder: the five adjusted-order prices (triggerPrice, lmtPriceOffset, adjustedStopPrice, '
      + 'adjustedStopLimitPrice, adjustedTrailingAmount) when unset',
    why: 'the broker\'s official clients write them as the unset number 1.7976931348623157e+308, and so '
      + 'do we: TWS may read an empty field there as a price of 0; the peer writes them empty',
    applies: (label, index, ours, theirs, fieldCount, mine, peer) =>
      label.startsWith('placeOrder') && ours === kUnsetDouble && theirs === ''
      && unsetRunAround(mine, peer, index) === 5,
  },
  {
    where: 'reqAccountUpdatesMulti and cancelAccountUpdatesMulti field 1 (the version)',
    why: 'the broker\'s official clients send version 1 of both, the peer 2; TWS reads neither further',
    applies: (label, index, ours, theirs) =>
      /^(req|cancel)AccountUpdatesMulti\b/.test(label) && index === 1 && ours === '1' && theirs === '2',
  },
];

const kUnsetDouble = '1.7976931348623157e+308';

// The length of the run of fields around `index` where ours hold the unset number and the
// peer's are empty.
function unsetRunAround(mine, peer, index) {
  const unsetHere = (f) => mine[f] === kUnsetDouble && peer[f] === '';
  let first = index;
  let last = index;
  while (first > 0 && unsetHere(first - 1)) first--;
  while (last + 1 < mine.length && unsetHere(last + 1)) last++;
  return last - first + 1;
}

function allowedDifference(label, f, a, b) {
  return kAllowedDifferences.find((d) => d.applies && d.applies(label, f, a[f], b[f], b.length, a, b));
}

function labelOf(r) {
  const id = r.reqId ?? r.orderId;
  return `${r.req}${id !== undefined ? `(${id})` : ''}`;
}

function waitFor(predicate, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      if (predicate()) return resolve();
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 10);
    };
    tick();
  });
}

async function recordPeer() {
  const server = new RecordingServer();
  const port = await server.listen();
  const ib = connectPeer(port, 7);
  const errors = [];
  ib.on('error', (err, code, reqId) => errors.push(`${code} ${reqId} ${err.message}`));
  const ready = new Promise((resolve) => ib.once('nextValidId', resolve));
  ib.connect();
  await ready;
  for (const r of kRequests) callPeer(ib, r);
  const session = await server.session(0);
  try {
    await waitFor(() => session.frames.length >= kRequests.length + 1, 10000, 'the peer\'s requests');
  } finally {
    ib.disconnect();
    await server.close();
  }
  assert.deepEqual(errors, [], 'the peer refused a request');
  return session;
}

async function recordOurs() {
  const server = new RecordingServer();
  const port = await server.listen();
  try {
    const run = await runTwscli({ port, clientId: 7, requests: kRequests, args: ['--max-rate', '0', '--linger', '200'] });
    const session = await server.session(0);
    await session.closed;
    return { run, session };
  } finally {
    await server.close();
  }
}

let peerSession;
let ours;
test.before(async () => {
  peerSession = await recordPeer();
  ours = await recordOurs();
});

test('twscli reads every request line without complaint and exits cleanly', () => {
  const complaints = ours.run.lines.filter((l) => l.twscli_error !== undefined || l.cb === 'error');
  assert.deepEqual(complaints, [], `twscli stderr:\n${ours.run.stderr}`);
  assert.deepEqual(ours.run.unparsable, [], 'every stdout line is JSON');
  assert.equal(ours.run.code, 0, `exit status; stderr:\n${ours.run.stderr}`);
});

test('the greeting names the same version range', () => {
  const theirs = peerSession.greeting;
  const mine = ours.session.greeting;
  assert.ok(mine, 'our client sent no greeting');
  assert.equal(mine.prefix, 'API\0');
  assert.equal(theirs.text, 'v100..193', 'the peer\'s greeting (a changed peer would void this check)');
  const [range, ...options] = mine.text.split(' ');
  assert.equal(range, theirs.text, `our greeting is ${JSON.stringify(mine.text)}`);
  if (options.length) test.diagnostic(`allowed difference: our connection options ${JSON.stringify(options.join(' '))}`);
});

test('the start-API message carries the same version and client id', () => {
  const theirs = fieldsOf(peerSession.frames[0]);
  const mine = fieldsOf(ours.session.frames[0]);
  assert.deepEqual(theirs.slice(0, 3), ['71', '2', '7']);
  assert.equal(mine.length, theirs.length, `ours: ${showFields(mine)}; peer: ${showFields(theirs)}`);
  assert.deepEqual(mine.slice(0, 3), theirs.slice(0, 3));
  if (mine[3] !== theirs[3]) test.diagnostic(`allowed difference: our capabilities ${JSON.stringify(mine[3])}`);
});

// Compares two frames field by field; returns the differing fields (none when equal or
// when every difference is an allowed one).
function fieldDiffs(label, mine, theirs) {
  if (mine.equals(theirs)) return [];
  const a = fieldsOf(mine);
  const b = fieldsOf(theirs);
  const out = [];
  for (let f = 0; f < Math.max(a.length, b.length); f++) {
    if (a[f] === b[f]) continue;
    if (allowedDifference(label, f, a, b) && a.length === b.length) continue;
    out.push(`field ${f}: ours ${JSON.stringify(a[f])} peer ${JSON.stringify(b[f])}`);
  }
  return out;
}

// The same message to the same request id: the frame a request line should have produced
// (its first fields equal, or different only where that is allowed).
const sameRequest = (x, y, label) => {
  const a = fieldsOf(x);
  const b = fieldsOf(y);
  return a[0] === b[0] && [1, 2].every((f) => a[f] === b[f] || (label && allowedDifference(label, f, a, b)));
};

test('every request frame is byte-identical to the peer\'s', () => {
  const theirs = peerSession.frames.slice(1);
  const mine = ours.session.frames.slice(1);
  const report = [];
  const show = (frame) => showFields(fieldsOf(frame));
  // Walk both lists in step; a frame one side lacks is reported once and the walk goes on
  // aligned, so a single missing request does not turn every later frame into a difference.
  let i = 0;
  let j = 0;
  while (i < theirs.length || j < mine.length) {
    const label = i < kRequests.length ? labelOf(kRequests[i]) : `extra frame ${i}`;
    if (i < theirs.length && j < mine.length && (mine[j].equals(theirs[i]) || sameRequest(mine[j], theirs[i], label))) {
      const diffs = fieldDiffs(label, mine[j], theirs[i]);
      if (diffs.length) report.push(`${label}: ${diffs.join('; ')}\n   ours: ${show(mine[j])}\n   peer: ${show(theirs[i])}`);
      i++;
      j++;
    } else if (j < mine.length && (i >= theirs.length || theirs.slice(i).some((t) => sameRequest(mine[j], t)) === false)) {
      report.push(`a frame the peer did not send: ${show(mine[j])}`);
      j++;
    } else {
      report.push(`${label}: missing from ours\n   peer: ${show(theirs[i])}`);
      i++;
    }
  }
  assert.equal(theirs.length, kRequests.length, 'the peer sent one frame per request');
  assert.equal(report.length, 0, `frames differ:\n${report.join('\n')}`);
});

test('twscli reports a bad line with its number and goes on with the next', async () => {
  const server = new RecordingServer();
  const port = await server.listen();
  try {
    const run = await runTwscli({
      port,
      requests: [
        { req: 'reqCurrentTime' },
        '{"req":"reqIds",',
        { req: 'reqNoSuchThing' },
        { req: 'reqMktData', contract: { symbol: '1157' } },
        `{"req":"reqIds","pad":"${'x'.repeat(3 << 20)}"}`, // far longer than any request
        { req: 'reqOpenOrders' },
      ],
      args: ['--linger', '100'],
    });
    const session = await server.session(0);
    await session.closed;
    assert.deepEqual(session.fields().slice(1), [['49', '1'], ['5', '1']], 'only the good lines are sent');
    const errors = run.lines.filter((l) => l.twscli_error !== undefined);
    assert.deepEqual(errors.map((e) => e.line), [2, 3, 4, 5], JSON.stringify(errors).slice(0, 2000));
    assert.equal(run.code, 0);
  } finally {
    await server.close();
  }
});

test('twscli reports a refused connection as error 502 naming the port, and exits 1', async () => {
  const probe = require('node:net').createServer();
  const port = await new Promise((resolve) => probe.listen(0, '127.0.0.1', () => resolve(probe.address().port)));
  await new Promise((resolve) => probe.close(resolve));
  const run = await runTwscli({ port, requests: [{ req: 'reqCurrentTime' }] });
  assert.equal(run.code, 1);
  const errors = run.lines.filter((l) => l.cb === 'error');
  assert.equal(errors.length, 1, run.stdout);
  assert.equal(errors[0].errorCode, 502);
  assert.match(errors[0].errorString, new RegExp(`\\b${port}\\b`));
});
