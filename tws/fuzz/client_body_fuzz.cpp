// Fuzzes message bodies behind valid framing: the first byte picks a field list, the second
// the server version, the rest is the body after the message id. A list the client decodes
// goes through the decoder into a wrapper that reads every argument; every list must also
// survive a round trip through the Writer (fixpoint.h), the property the simulator's and
// the client's encoders rely on.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "tws/fuzz/fixpoint.h"
#include "tws/fuzz/touching_wrapper.h"
#include "tws/messages/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static tws::fuzz::TouchingWrapper wrapper;
  static tws::messages::Decoder decoder(wrapper);
  const auto& entry = tws::fuzz::kLists[data[0] % std::size(tws::fuzz::kLists)];
  const int version =
      tws::kMinServerVersion + data[1] % (tws::kMaxClientVersion - tws::kMinServerVersion + 1);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  entry.check(body, version);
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
