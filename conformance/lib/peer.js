'use strict';
// Drives @stoqey/ib, the independent client we compare against.

let stoqey;
function peer() {
  if (!stoqey) {
    try {
      stoqey = require('@stoqey/ib');
    } catch (e) {
      throw new Error(`@stoqey/ib is not installed: run "npm ci" in conformance/ (${e.message})`);
    }
  }
  return stoqey;
}

function connectPeer(port, clientId = 0) {
  const { IBApi } = peer();
  // The peer's own rate limit only spaces the sends out; it does not change their bytes.
  return new IBApi({ host: '127.0.0.1', port, clientId, maxReqPerSec: 1000 });
}

module.exports = { peer, connectPeer };
