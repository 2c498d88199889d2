// Fuzzes message bodies behind valid framing: the first byte picks a field list, the second
// the server version, the rest is the body after the message id. A list the client decodes
// goes through the decoder into a wrapper that reads every argument; every list must also
// survive a round trip through the Writer (fixpoint.h), the property the simulator's and
// the client's encoders rely on. Tick prices are also read by the decoder's one-pass
// reader: whatever it accepts, the general reader must read to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "tws/fuzz/fixpoint.h"
#include "tws/fuzz/touching_wrapper.h"
#include "tws/messages/decoder.h"
#include "tws/messages/tick_price_reader.h"

namespace {

void check_tick_price_reader(std::string_view body) {
  tws::fields::TickPrice fast;
  if (!tws::messages::read_tick_price(body, fast)) return;
  tws::fields::TickPrice general;
  tws::wire::Reader r(body);
  try {
    tws::fields::tick_price_fields(r, general, tws::kMaxClientVersion);
  } catch (const tws::wire::DecodeError& e) {
    std::fprintf(stderr, "tick price: one-pass reader took what the reader refuses: %s\n  %s\n",
                 e.what(), tws::fuzz::printable(body).c_str());
    std::abort();
  }
  if (fast.version != general.version || fast.reqId != general.reqId ||
      fast.tickType != general.tickType ||
      std::memcmp(&fast.price, &general.price, sizeof fast.price) != 0 ||
      !(fast.size == general.size) || fast.size.is_set() != general.size.is_set() ||
      fast.attrMask != general.attrMask) {
    std::fprintf(stderr, "tick price: the two readers disagree\n  %s\n",
                 tws::fuzz::printable(body).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static tws::fuzz::TouchingWrapper wrapper;
  static tws::messages::Decoder decoder(wrapper);
  const auto& entry = tws::fuzz::kLists[data[0] % std::size(tws::fuzz::kLists)];
  const int version =
      tws::kMinServerVersion + data[1] % (tws::kMaxClientVersion - tws::kMinServerVersion + 1);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  entry.check(body, version);
  if (entry.in_id == tws::IN::TICK_PRICE) check_tick_price_reader(body);
  if (entry.in_id >= 0) {
    std::string payload = std::to_string(entry.in_id);
    payload.push_back('\0');
    payload.append(body);
    decoder.set_server_version(version);
    try {
      decoder.dispatch(payload);
    } catch (const tws::wire::DecodeError&) {
    }
  }
  return 0;
}
