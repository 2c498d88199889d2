'use strict';
// Starts twssim on a free port with the given extra flags and resolves with the process and
// its port once it writes the port file (rejects after waitMs, or when twssim exits first).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function startTwssim(program, flags, waitMs) {
  if (!program) throw new Error('set TWSSIM to the twssim program');
  const portFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'twssim-')), 'port');
  const proc = spawn(program, ['--port', '0', '--port-file', portFile, ...flags],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + waitMs;
    const poll = () => {
      if (fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim()) {
        return resolve({ proc, port: Number(fs.readFileSync(portFile, 'utf8')) });
      }
      if (Date.now() > deadline) return reject(new Error('twssim did not start'));
      setTimeout(poll, 20);
    };
    proc.on('exit', (code) => reject(new Error(`twssim exited with ${code}`)));
    poll();
  });
}

module.exports = { startTwssim };
