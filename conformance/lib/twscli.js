'use strict';
// Runs our command-line client against a port: writes request lines to its standard input,
// collects its callback lines from standard output. The binary comes from TWSCLI (ctest
// sets it to the built target).

const { spawn } = require('node:child_process');
const fs = require('node:fs');

function twscliPath() {
  const path = process.env.TWSCLI;
  if (!path) throw new Error('TWSCLI is not set: run through ctest, or TWSCLI=/path/to/twscli');
  if (!fs.existsSync(path)) throw new Error(`TWSCLI=${path} does not exist: build target twscli`);
  return path;
}

// requests: objects written one per line; closeStdin: end standard input after them (the
// client then lingers and disconnects) or keep it open until the server ends the connection.
function runTwscli({ port, clientId = 0, requests = [], closeStdin = true, args = [], timeoutMs = 20000 }) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      twscliPath(),
      ['--host', '127.0.0.1', '--port', String(port), '--client-id', String(clientId), ...args],
      { stdio: ['pipe', 'pipe', 'pipe'] },
    );
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`twscli did not finish within ${timeoutMs} ms\nstdout:\n${stdout}\nstderr:\n${stderr}`));
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const lines = stdout.split('\n').filter((l) => l.length);
      const parsed = [];
      const unparsable = [];
      for (const line of lines) {
        try {
          parsed.push(JSON.parse(line));
        } catch {
          unparsable.push(line);
        }
      }
      resolve({ code, signal, lines: parsed, unparsable, stdout, stderr });
    });
    child.stdin.on('error', () => {});
    for (const r of requests) child.stdin.write((typeof r === 'string' ? r : JSON.stringify(r)) + '\n');
    if (closeStdin) child.stdin.end();
  });
}

module.exports = { runTwscli, twscliPath };
