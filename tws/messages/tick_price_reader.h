// Tick prices are most of what a market-data stream carries, so they have a reader of
// their own: one walk over the payload that finds each field's end and its value at once,
// instead of a scan and then a parse per field. It takes only the spellings TWS writes
// (plain digits; a price of at most 15 digits with an optional '-' and one point) from a
// payload that ends in a field's NUL; for anything else it returns false and the general
// reader decodes the message, with its errors. Both give the same record bit for bit.
#pragma once

#include <string_view>

#include "tws/fields/market_data.h"
#include "tws/wire/short_decimal.h"

namespace tws::messages {

namespace tick_price_detail {

// Adds the digits at `p` to `u`; `p` stops at the first byte that is not one. The payload's
// last byte is a NUL, so the walk cannot leave it.
inline void take_digits(const char*& p, unsigned long long& u) {
  unsigned d;
  while ((d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
    u = u * 10 + d;
    ++p;
  }
}

// Digits up to the field's NUL (at most 18, so no overflow); `p` then points past the NUL.
inline bool digits_field(const char*& p, const char* end, unsigned long long& value, long& length) {
  if (p == end) return false;
  const char* start = p;
  unsigned long long u = 0;
  take_digits(p, u);
  length = p - start;
  if (*p != '\0' || length > 18) return false;
  ++p;
  value = u;
  return true;
}

inline bool int_field(const char*& p, const char* end, int& value) {
  unsigned long long u;
  long length;
  if (!digits_field(p, end, u, length) || length > 9) return false;
  value = static_cast<int>(u);
  return true;
}

// Same arithmetic as the general reader's fast path.
inline bool price_field(const char*& p, const char* end, double& value) {
  if (p == end) return false;
  const bool negative = *p == '-';
  p += negative ? 1 : 0;
  const char* start = p;
  unsigned long long digits = 0;
  take_digits(p, digits);
  long count = p - start;
  long places = 0;
  if (*p == '.') {
    const char* fraction = ++p;
    take_digits(p, digits);
    places = p - fraction;
    count += places;
  }
  if (*p != '\0' || count == 0 || count > wire::kMaxShortDecimalDigits) return false;
  ++p;
  value = wire::short_decimal_value(digits, places, negative);
  return true;
}

}  // namespace tick_price_detail

// `fields` is the payload after the message id's field. True when `m` holds the message.
inline bool read_tick_price(std::string_view fields, fields::TickPrice& m) {
  using namespace tick_price_detail;
  if (fields.empty() || fields.back() != '\0') return false;
  const char* p = fields.data();
  const char* end = p + fields.size();
  unsigned long long u;
  long length;
  if (!int_field(p, end, m.version) || m.version < 3) return false;
  if (!digits_field(p, end, u, length)) return false;
  m.reqId = static_cast<TickerId>(u);
  if (!int_field(p, end, m.tickType) || !price_field(p, end, m.price)) return false;
  if (!digits_field(p, end, u, length)) return false;
  m.size = length == 0 ? Decimal() : Decimal::from_int(static_cast<long long>(u));
  return int_field(p, end, m.attrMask);
}

}  // namespace tws::messages
