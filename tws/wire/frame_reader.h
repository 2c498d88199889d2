// Reads length-prefixed TWS frames out of a growing byte buffer without copying:
// each frame is a view into the buffer, valid until the next call to prepare().
// A length over the limit (or a negative one) throws FramingError: the stream is lost. Stable.
#pragma once

#include <cstddef>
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

  // The next complete frame's payload, or nothing until more bytes arrive.
  std::optional<std::string_view> next();
  // Bytes received but not yet returned as frames (a partial frame at end of stream).
  std::size_t pending() const { return end_ - start_; }

 private:
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t max_frame_;
};

}  // namespace tws::wire
