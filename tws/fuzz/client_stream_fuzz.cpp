// Fuzzes the client's receive path as the socket feeds it: arbitrary bytes, cut into two
// reads at a point the input chooses, through FrameReader and the decoder into a wrapper
// that reads every argument. A broken stream may end it (FramingError); a bad message may
// fail (DecodeError); nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/fuzz/touching_wrapper.h"
#include "tws/messages/decoder.h"
#include "tws/wire/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static tws::fuzz::TouchingWrapper wrapper;
  static tws::messages::Decoder decoder(wrapper);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

  // A small frame limit, so over-long lengths are reachable from short inputs.
  tws::wire::FrameReader frames(4096, 64);
  try {
    for (std::string_view chunk : {bytes.substr(0, cut), bytes.substr(cut)}) {
      frames.append(chunk);
      while (auto frame = frames.next()) {
        try {
          decoder.dispatch(*frame);
        } catch (const tws::wire::DecodeError&) {
        }
      }
    }
  } catch (const tws::wire::FramingError&) {
  }
  return 0;
}
