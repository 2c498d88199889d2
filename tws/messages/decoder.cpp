#include "tws/messages/decoder.h"

#include <charconv>
#include <climits>

#include "tws/fields/walk.h"
#include "tws/messages/tick_price_reader.h"
#include "tws/wire/reader.h"

namespace tws::messages {

// No try block per callback: it would stop the callback's inlining into the decode path.
// dispatch() tells the two kinds of exceptions apart by whether a callback was entered.
// The callback counts as entered once its arguments are made: a check among them that
// fails (an id out of range) is a decode error.
template <class Fn>
struct Decoder::Delivery {
  const char*& entered;
  const char* name;
  Fn fn;
  template <class... A>
  [[gnu::always_inline]] void operator()(const A&... args) {
    entered = name;
    fn(args...);
  }
};

template <class Fn>
[[gnu::always_inline]] inline Decoder::Delivery<Fn> Decoder::deliver(const char* name, Fn fn) {
  return {entered_callback_, name, fn};
}

// The callback `cb` as a delivery: its name for the error of an exception it throws.
#define TWS_DELIVER(cb) \
  deliver(              \
      #cb, [&](const auto&... a) __attribute__((always_inline)) { wrapper_.cb(a...); })

namespace {

// Takes code points up to 0xFFFF, all that four hex digits can express, so three bytes are enough.
// For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC: the top 4 bits, the middle 6 and
// the low 6.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Request ids travel in long fields but reach callbacks that take an int; one beyond int
// is garbage, not an id to wrap around into someone else's request.
int int_id(long id) {
  // Test before the cast: with a 64-bit long, 4294967298 would otherwise turn into request 2. Call
  // this before call(), or the DecodeError would be reported as a CallbackError.
  if (id < INT_MIN || id > INT_MAX)
    throw wire::DecodeError("request id out of integer range: " + std::to_string(id));
  return static_cast<int>(id);
}

// Back to a fresh record by copying one: unlike assigning a temporary, copying keeps the
// capacity of every string, so the next message of the kind decodes without allocating.
// First the parker sheds big buffers (a huge message leaves nothing huge behind) and hands
// the elements of the record's lists to the spares (copying would destroy them).
template <class T>
void reset(T& m, int server_version) {
  // Built once per record type, on first use, and only copied from afterwards.
  static const T kFresh{};
  wire::ListParker parker;
  // Must come before the assignment, while the lists still hold their elements. Pass the same
  // version as the decode that follows, so that both walk the record alike.
  fields::walk(parker, m, server_version);
  m = kFresh;
}

}  // namespace

std::string& unescape_unicode(std::string& text) {
  // Texts without an escape return here unchanged, with no second string built.
  if (text.find("\\u") == std::string::npos) return text;
  std::string out;
  // The result is never longer than the input, since six characters of escape become at most three
  // bytes, so this one reservation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned cp = 0;
    if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
      const char* first = text.data() + i + 2;
      auto [ptr, ec] = std::from_chars(first, first + 4, cp, 16);
      if (ec == std::errc() && ptr == first + 4) {
        append_utf8(out, cp);
        // Skips five characters here and the sixth through the loop's own ++i.
        i += 5;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  text.swap(out);
  return text;
}

[[gnu::always_inline]] inline void Decoder::deliver_tick_price(const fields::TickPrice& m) {
  TickAttrib attrib;
  attrib.canAutoExecute = (m.attrMask & 1) != 0;
  attrib.pastLimit = (m.attrMask & 2) != 0;
  attrib.preOpen = (m.attrMask & 4) != 0;
  TWS_DELIVER(tickPrice)(m.reqId, m.tickType, m.price, attrib);
  // The size that rides on a price tick is delivered as its own size tick, after it.
  const int size_tick = TickTypeEnum::size_tick_for(m.tickType);
  if (m.version >= 2 && size_tick >= 0) {
    TWS_DELIVER(tickSize)(m.reqId, size_tick, m.size);
  }
}

int Decoder::dispatch(std::string_view payload) {
  entered_callback_ = nullptr;
  try {
    // Tick prices are most of a stream: their own reader first, outside the big switch.
    if (payload.size() > 2 && payload[0] == '1' && payload[1] == '\0') {
      fields::TickPrice m;
      if (read_tick_price(payload.substr(2), m)) {
        deliver_tick_price(m);
        return IN::TICK_PRICE;
      }
    }
    return decode(payload);
  } catch (...) {
    // Messages are decoded whole before their first callback, so an exception after one
    // was entered came out of a callback.
    if (entered_callback_ == nullptr) throw;
    const char* name = entered_callback_;
    try {
      throw;
    } catch (const CallbackError&) {
      throw;
    } catch (const std::exception& e) {
      throw CallbackError(name, e.what());
    } catch (...) {
      throw CallbackError(name, "unknown exception");
    }
  }
}

// One case per message whose callback the list delivers by itself; the three kinds differ
// only in where the record `m` lives (the statements after `values`).
#define TWS_DECODE_CASE(cb, message, values, ...) \
  case IN::message: {                             \
    __VA_ARGS__;                                  \
    fields::walk(reader, m, server_version);      \
    TWS_DELIVER(cb) values;                       \
    break;                                        \
  }
#define TWS_DECODE_FRESH(cb, message, record, values) \
  TWS_DECODE_CASE(cb, message, values, fields::record m)
#define TWS_DECODE_KEPT(cb, message, record, values) \
  TWS_DECODE_CASE(cb, message, values, auto& m = cb##_)
#define TWS_DECODE_RESET(cb, message, record, values) \
  TWS_DECODE_CASE(cb, message, values, auto& m = cb##_; reset(m, server_version))
#define TWS_DECODE_OWN(cb, message, record, values)
#define TWS_DECODE_NONE(cb, message, record, values)
#define TWS_DECODE(cb, message, record, delivery, parameters, names, values) \
  TWS_DECODE_##delivery(cb, message, record, values)

int Decoder::decode(std::string_view payload) {
  wire::Reader reader(payload);
  const int id = reader.read_int();
  const int server_version = server_version_;
  switch (id) {
    case IN::TICK_PRICE: {
      fields::TickPrice m;
      fields::walk(reader, m, server_version);
      deliver_tick_price(m);
      break;
    }
    case IN::HISTORICAL_DATA: {
      auto& m = historical_data_;
      reset(m, server_version);
      fields::walk(reader, m, server_version);
      const int req_id = int_id(m.reqId);
      for (const BarData& bar : m.bars) TWS_DELIVER(historicalData)(m.reqId, bar);
      TWS_DELIVER(historicalDataEnd)(req_id, m.startDateStr, m.endDateStr);
      break;
    }
    case IN::SCANNER_DATA: {
      auto& m = scanner_data_;
      reset(m, server_version);
      fields::walk(reader, m, server_version);
      const int req_id = int_id(m.reqId);
      for (const fields::ScannerDataItem& row : m.items) {
        TWS_DELIVER(scannerData)
        (req_id, row.rank, row.details, row.distance, row.benchmark, row.projection, row.legsStr);
      }
      TWS_DELIVER(scannerDataEnd)(req_id);
      break;
    }
    case IN::TICK_BY_TICK: {
      // The kind (1 Last, 2 AllLast, 3 BidAsk, 4 MidPoint) picks the fields and the callback.
      auto& m = tick_by_tick_;
      reset(m, server_version);
      fields::walk(reader, m, server_version);
      const int req_id = int_id(m.reqId);
      const long time = static_cast<long>(m.time);
      if (m.tickType == 1 || m.tickType == 2) {
        TickAttribLast attrib;
        attrib.pastLimit = (m.attrMask & 1) != 0;
        attrib.unreported = (m.attrMask & 2) != 0;
        TWS_DELIVER(tickByTickAllLast)
        (req_id, m.tickType, time, m.price, m.size, attrib, m.exchange, m.specialConditions);
      } else if (m.tickType == 3) {
        TickAttribBidAsk attrib;
        attrib.bidPastLow = (m.attrMask & 1) != 0;
        attrib.askPastHigh = (m.attrMask & 2) != 0;
        TWS_DELIVER(tickByTickBidAsk)
        (req_id, time, m.bidPrice, m.askPrice, m.bidSize, m.askSize, attrib);
      } else if (m.tickType == 4) {
        TWS_DELIVER(tickByTickMidPoint)(req_id, time, m.midPoint);
      } else {
        throw wire::DecodeError("unknown tick-by-tick kind " + std::to_string(m.tickType));
      }
      break;
    }
    case IN::CONTRACT_DATA:
      decode_contract_data(reader, server_version);
      break;
      TWS_CALLBACKS(TWS_DECODE)
    default:
      return -1;
  }
  return id;
}

// The largest message that comes often (a contract search answers with one per match),
// decoded out of line: inlined among decode()'s cases it ran 6-8 % slower in tws_bench
// after a change to the order lists, which it does not use, moved the code around it.
[[gnu::noinline]] void Decoder::decode_contract_data(wire::Reader& reader, int server_version) {
  auto& m = contract_data_;
  reset(m, server_version);
  fields::walk(reader, m, server_version);
  TWS_DELIVER(contractDetails)(int_id(m.reqId), (unescape_unicode(m.details.longName), m.details));
}

#undef TWS_DECODE
#undef TWS_DECODE_NONE
#undef TWS_DECODE_OWN
#undef TWS_DECODE_RESET
#undef TWS_DECODE_KEPT
#undef TWS_DECODE_FRESH
#undef TWS_DECODE_CASE
#undef TWS_DELIVER

}  // namespace tws::messages
