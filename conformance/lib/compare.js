'use strict';
// Value-for-value comparison of one callback as our client printed it (twscli JSON) with the
// same callback as the peer decoded it (already renamed into our names). Both sides spell
// "unset" their own way (the peer: undefined; twscli: null for doubles and decimals, the API's
// 2147483647 for integers, TWS's Double.MAX_VALUE text inside string-typed fields), and the
// peer holds decimals and some texts as JS numbers; everything else must be equal.

const kUnsetInt = 2147483647;
const kUnsetDoubleText = '1.7976931348623157E308';

function canon(v) {
  if (v === undefined || v === null) return null;
  if (typeof v === 'number' && (v === kUnsetInt || v >= Number.MAX_VALUE)) return null;
  if (typeof v === 'string' && v.toUpperCase() === kUnsetDoubleText.toUpperCase()) return null;
  return v;
}

function isNumericText(s) {
  return typeof s === 'string' && s.trim() !== '' && !Number.isNaN(Number(s));
}

function sameScalar(ours, theirs) {
  const o = canon(ours);
  const t = canon(theirs);
  if (t === null) return o === null || o === '';
  if (o === null) return false;
  if (typeof o === typeof t) return o === t;
  if (typeof o === 'string' && typeof t === 'number') return isNumericText(o) && Number(o) === t;
  if (typeof o === 'number' && typeof t === 'string') return isNumericText(t) && Number(t) === o;
  if (typeof o === 'boolean' && typeof t === 'number') return Number(o) === t;
  if (typeof o === 'number' && typeof t === 'boolean') return o === Number(t);
  return false;
}

// Values that carry nothing: a field the peer does not decode may hold one of these on our
// side without that being a difference.
function isEmptyValue(v) {
  if (canon(v) === null || v === '' || v === 0 || v === false) return true;
  if (Array.isArray(v)) return v.length === 0;
  if (typeof v === 'object') return Object.values(v).every(isEmptyValue);
  return false;
}

const show = (v) => (v === undefined ? 'absent' : JSON.stringify(v));

// Appends one line per differing leaf to diffs. rules: { [path]: (ours, theirs) => bool } for
// the few leaves that need their own notion of equality (each rule carries its reason where
// it is defined).
function compareValue(path, ours, theirs, diffs, rules = {}) {
  const rule = rules[path.replace(/\[\d+\]/g, '[]')];
  if (rule) {
    if (!rule(ours, theirs)) diffs.push(`${path}: ours ${show(ours)}, peer ${show(theirs)}`);
    return;
  }
  if (Array.isArray(theirs)) {
    const list = ours ?? [];
    if (!Array.isArray(list) || list.length !== theirs.length) {
      diffs.push(`${path}: ours ${show(ours)}, peer ${show(theirs)}`);
      return;
    }
    theirs.forEach((t, i) => compareValue(`${path}[${i}]`, list[i], t, diffs, rules));
    return;
  }
  if (theirs !== null && typeof theirs === 'object') {
    if (ours === null || typeof ours !== 'object') {
      diffs.push(`${path}: ours ${show(ours)}, peer an object`);
      return;
    }
    for (const [k, t] of Object.entries(theirs)) compareValue(`${path}.${k}`, ours[k], t, diffs, rules);
    for (const [k, o] of Object.entries(ours)) {
      if (k in theirs) continue;
      const own = rules[`${path}.${k}`.replace(/\[\d+\]/g, '[]')];
      if (own ? !own(o, undefined) : !isEmptyValue(o)) {
        diffs.push(`${path}.${k}: ours ${show(o)}, the peer has no such value`);
      }
    }
    return;
  }
  if (!sameScalar(ours, theirs)) diffs.push(`${path}: ours ${show(ours)}, peer ${show(theirs)}`);
}

module.exports = { compareValue, sameScalar, canon };
