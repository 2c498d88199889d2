'use strict';
// The independent Node client (@stoqey/ib, installed by `npm ci` in conformance/) reading a
// twssim blast: node node_blast.js PORT FRAMES. Prints "node: <frames/s>" once FRAMES tick
// prices arrived, for twssim_client_bench to set beside our client in the same run.
const path = require('node:path');

const { IBApi, EventName } = require(
  path.join(__dirname, '..', '..', 'conformance', 'node_modules', '@stoqey', 'ib'));

const port = Number(process.argv[2]);
const frames = Number(process.argv[3]);
const ib = new IBApi({ host: '127.0.0.1', port, clientId: 2, maxReqPerSec: 1000 });
let prices = 0;
let start = 0;
ib.on(EventName.error, () => {});
ib.on(EventName.nextValidId, () => {
  if (start) return;
  start = process.hrtime.bigint();
  ib.reqMktData(1, { symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD' }, '',
    false, false);
});
ib.on(EventName.tickPrice, () => {
  if (++prices !== frames) return;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(`node: ${frames / seconds}\n`);
  ib.disconnect();
  process.exit(0);
});
setTimeout(() => {
  process.stdout.write(`node: 0 (${prices} of ${frames} in time)\n`);
  process.exit(1);
}, 120000);
ib.connect();
