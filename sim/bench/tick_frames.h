// The bare frame splitter both benchmarks measure the wire with: it walks the
// length-prefixed frames in a receive buffer, counts the tick-price ones and keeps a cut
// frame's start for the next read. It decodes nothing, so its rate is the wire's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace twssim::bench {

// Frames whole in buf[0, have) are consumed; what is left moves to the front.
inline std::uint64_t take_tick_frames(std::vector<char>& buf, std::size_t& have) {
  std::uint64_t ticks = 0;
  std::size_t pos = 0;
  while (have - pos >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + pos);
    const std::size_t len =
        (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (have - pos < 4 + len) break;
    // A tick-price frame starts with "1\0".
    if (len >= 2 && p[4] == '1' && p[5] == 0) ++ticks;
    pos += 4 + len;
  }
  std::memmove(buf.data(), buf.data() + pos, have - pos);
  have -= pos;
  return ticks;
}

}  // namespace twssim::bench
