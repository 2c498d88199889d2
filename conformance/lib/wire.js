'use strict';
// TWS framing as the server sees it: a 4-byte big-endian length, then NUL-terminated text
// fields. Frames are built field by field here so that a fixture reads like the protocol.

const UNSET_DOUBLE_TEXT = '1.7976931348623157E308'; // how TWS writes Double.MAX_VALUE
const UNSET_INTEGER = 2147483647;

function fieldText(value) {
  if (value === undefined || value === null) return '';
  if (value === true) return '1';
  if (value === false) return '0';
  return String(value);
}

// One frame from a list of fields; nested arrays are flattened so that repeated groups
// (counted lists) can be spliced in where the protocol puts them.
function frame(fields) {
  const text = fields.flat(Infinity).map((f) => fieldText(f) + '\0').join('');
  const body = Buffer.from(text, 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32BE(body.length);
  return Buffer.concat([head, body]);
}

// Splits the fields of one frame body (without its length prefix).
function fieldsOf(body) {
  const text = body.toString('utf8');
  if (text.length === 0) return [];
  const parts = text.split('\0');
  if (parts[parts.length - 1] !== '') parts.push('<unterminated>');
  parts.pop();
  return parts;
}

// Cuts complete frames off the front of a buffer; returns them and the rest.
function takeFrames(buffer) {
  const frames = [];
  let at = 0;
  while (buffer.length - at >= 4) {
    const len = buffer.readUInt32BE(at);
    if (buffer.length - at - 4 < len) break;
    frames.push(buffer.subarray(at + 4, at + 4 + len));
    at += 4 + len;
  }
  return { frames, rest: buffer.subarray(at) };
}

// A readable rendering for diffs: fields with their index, NULs shown as separators.
function showFields(fields) {
  return fields.map((f, i) => `[${i}]${JSON.stringify(f)}`).join(' ');
}

module.exports = { UNSET_DOUBLE_TEXT, UNSET_INTEGER, frame, fieldsOf, takeFrames, showFields };
