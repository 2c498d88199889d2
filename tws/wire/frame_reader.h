// Reads length-prefixed TWS frames out of a growing byte buffer without copying:
// each frame is a view into the buffer, valid until the next call to prepare().
// A length over the limit (or a negative one) throws FramingError: the stream is lost. Stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tws::wire {

inline constexpr std::size_t kMaxFrameSize = 16u << 20;  // 16 MiB

class FrameReader {
 public:
  explicit FrameReader(std::size_t max_frame = kMaxFrameSize, std::size_t initial = 64 * 1024);

  // Space for at least `min_free` more bytes; write into it, then commit() what arrived.
  // Moves unread bytes to the front, so views from next() die here.
  std::span<char> prepare(std::size_t min_free = 4096);
  void commit(std::size_t n);
  // Convenience for tests and in-memory decoding: prepare + copy + commit.
  void append(std::string_view bytes);

  // The next complete frame's payload, or nothing until more bytes arrive. Inline: it
  // runs once per message.
  std::optional<std::string_view> next() {
    if (end_ - start_ < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + start_);
    const std::uint32_t len = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                              (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    if (len > max_frame_ || end_ - start_ - 4 < len) return next_slow(len);
    std::string_view frame(buf_.data() + start_ + 4, len);
    start_ += 4 + len;
    return frame;
  }
  // Bytes received but not yet returned as frames (a partial frame at end of stream).
  std::size_t pending() const { return end_ - start_; }

 private:
  // A length over the limit, or a frame not yet whole.
  std::optional<std::string_view> next_slow(std::uint32_t len);
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t max_frame_;
};

}  // namespace tws::wire
