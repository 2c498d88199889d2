'use strict';
// A loopback stand-in for TWS that does only what a client needs to consider itself
// connected (greeting at a fixed server version, then next valid id and managed accounts
// after the start-API message) and records every byte the client sends, frame by frame.
// The callback check hands it a whole stream to play after start-API instead.

const net = require('node:net');
const { frame, fieldsOf, takeFrames } = require('./wire');

const kServerVersion = 193;
const kConnectionTime = '20261222 09:30:00 Hongkong';
const kStartApi = '71';

class Session {
  constructor(socket) {
    this.socket = socket;
    this.greeting = null; // { prefix, length, text } of the client's opening bytes
    this.frames = []; // every later frame body, as Buffers
    this.problems = []; // framing faults seen from the client
    this.buffer = Buffer.alloc(0);
    this.closed = new Promise((resolve) => socket.on('close', resolve));
  }
  fields() {
    return this.frames.map(fieldsOf);
  }
}

class RecordingServer {
  // afterStartApi(session): frames to send once the client's start-API arrives; the default
  // sends what a freshly logged-in TWS sends. closeAfterStream: end the connection after them.
  // chunkBytes: write the stream in pieces of at most this many bytes, each in its own write,
  // so that frames arrive split at every possible place.
  constructor({ afterStartApi, closeAfterStream = false, chunkBytes = 0 } = {}) {
    this.afterStartApi = afterStartApi || (() => defaultWelcome());
    this.closeAfterStream = closeAfterStream;
    this.chunkBytes = chunkBytes;
    this.sessions = [];
    this.waiters = [];
    this.server = net.createServer((socket) => this.accept(socket));
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port));
    });
  }

  close() {
    for (const s of this.sessions) s.socket.destroy();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Resolves with the n-th session (0-based) once a client has connected that often.
  session(n) {
    if (this.sessions[n]) return Promise.resolve(this.sessions[n]);
    return new Promise((resolve) => this.waiters.push({ n, resolve }));
  }

  accept(socket) {
    socket.setNoDelay(true);
    const session = new Session(socket);
    this.sessions.push(session);
    this.waiters = this.waiters.filter((w) => {
      if (this.sessions[w.n]) {
        w.resolve(this.sessions[w.n]);
        return false;
      }
      return true;
    });
    socket.on('error', () => {});
    socket.on('data', (data) => this.receive(session, data));
  }

  play(socket, bytes) {
    const finish = () => {
      if (this.closeAfterStream) socket.end();
    };
    if (!this.chunkBytes) {
      if (bytes.length) socket.write(bytes);
      return finish();
    }
    let at = 0;
    let n = 0;
    const next = () => {
      if (socket.destroyed) return;
      if (at >= bytes.length) return finish();
      const size = 1 + (n++ % this.chunkBytes); // 1, 2, ... chunkBytes, 1, 2, ...
      socket.write(bytes.subarray(at, at + size));
      at += size;
      setImmediate(next);
    };
    next();
  }

  receive(session, data) {
    session.buffer = Buffer.concat([session.buffer, data]);
    if (!session.greeting) {
      if (session.buffer.length < 8) return;
      const prefix = session.buffer.subarray(0, 4);
      const length = session.buffer.readUInt32BE(4);
      if (session.buffer.length < 8 + length) return;
      session.greeting = {
        prefix: prefix.toString('latin1'),
        length,
        text: session.buffer.subarray(8, 8 + length).toString('utf8'),
      };
      session.buffer = session.buffer.subarray(8 + length);
      if (session.greeting.prefix !== 'API\0') {
        session.problems.push(`greeting starts ${JSON.stringify(session.greeting.prefix)}`);
      }
      session.socket.write(frame([kServerVersion, kConnectionTime]));
    }
    const { frames, rest } = takeFrames(session.buffer);
    session.buffer = rest;
    for (const body of frames) {
      session.frames.push(Buffer.from(body));
      if (fieldsOf(body)[0] === kStartApi && session.frames.length === 1) {
        const out = Buffer.concat(this.afterStartApi(session));
        this.play(session.socket, out);
      }
    }
  }
}

function defaultWelcome() {
  return [frame([9, 1, 1]), frame([15, 1, 'DU1234567'])];
}

module.exports = { RecordingServer, kServerVersion, kConnectionTime };
