/*
 * Manages the buffer behind FrameReader, where the unread bytes lie between start_ and end_. A
 * caller writes into the span from prepare(), calls commit(), then drains frames with next(),
 * which falls back to next_slow() for a partial or oversized frame.
 */
#include "tws/wire/frame_reader.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "tws/wire/decode_error.h"

namespace tws::wire {

FrameReader::FrameReader(std::size_t max_frame, std::size_t initial)
    : buf_(initial), max_frame_(max_frame) {}

std::span<char> FrameReader::prepare(std::size_t min_free) {
  // With nothing unread, resetting the offsets regains the whole buffer without a copy.
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (start_ > 0 && buf_.size() - end_ < min_free) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() - end_ < min_free)
    buf_.resize(end_ + min_free > buf_.size() * 2 ? end_ + min_free : buf_.size() * 2);
  return std::span<char>(buf_.data() + end_, buf_.size() - end_);
}

// `n` must not exceed the size of the span prepare() returned; it is not checked here.
void FrameReader::commit(std::size_t n) {
  end_ += n;
}

void FrameReader::append(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty buffer has no data() to copy nothing into
  auto space = prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

std::optional<std::string_view> FrameReader::next_slow(std::uint32_t len) {
  // Checked before any resize, so a bad length prefix cannot dictate the allocation.
  if (len > max_frame_) {
    throw FramingError("frame length " + std::to_string(len) + " exceeds the limit of " +
                       std::to_string(max_frame_) + " bytes");
  }
  // Make room for the rest of this frame in one go.
  if (buf_.size() - start_ < len + 4) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (buf_.size() < len + 4) buf_.resize(len + 4);
  }
  return std::nullopt;
}

}  // namespace tws::wire
