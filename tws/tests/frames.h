// Test and benchmark helpers: build a frame payload from a list of field texts, frame it,
// and split one back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tws::testing {

// Ends every field with a zero byte, the last one too, so {"a", ""} becomes three bytes and an
// empty list none.
inline std::string payload_of(const std::vector<std::string>& fields) {
  std::string out;
  for (const auto& f : fields) {
    out += f;
    out.push_back('\0');
  }
  return out;
}

// A payload behind its 4-byte big-endian length.
inline std::string framed(std::string_view payload) {
  std::string out(4, '\0');
  const auto n = static_cast<unsigned>(payload.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out.append(payload);
}

inline std::string frame_of(const std::vector<std::string>& fields) {
  return framed(payload_of(fields));
}

// A zero byte at the end adds no extra field, but unterminated trailing text is kept.
inline std::vector<std::string> fields_of(std::string_view payload) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    std::size_t end = payload.find('\0', pos);
    if (end == std::string_view::npos) end = payload.size();
    out.emplace_back(payload.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace tws::testing
