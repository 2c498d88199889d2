/*
 * Builds the client's opening greeting and parses the version range such a greeting carries.
 */
#include "tws/wire/handshake.h"

#include <charconv>
#include <cstdint>

namespace tws::wire {

std::string handshake_greeting(int min_version, int max_version) {
  std::string range = "v";
  range += std::to_string(min_version);
  if (max_version != min_version) {
    range += "..";
    range += std::to_string(max_version);
  }
  // kApiPrefix has an explicit length of 4, so its NUL is copied too.
  std::string out(kApiPrefix);
  const auto n = static_cast<std::uint32_t>(range.size());
  // Highest byte first: "v100..193" has 9 characters and gets the bytes 0, 0, 0, 9.
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += range;
  return out;
}

// The outputs may be changed even on false: "v100..x" has already set min_version to 100.
bool parse_version_range(std::string_view text, int& min_version, int& max_version) {
  // Options may follow the range after a blank ("v100..193 +PACEAPI").
  if (auto blank = text.find(' '); blank != std::string_view::npos) text = text.substr(0, blank);
  if (text.size() < 2 || text[0] != 'v') return false;
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size();
  auto [q, ec] = std::from_chars(p, end, min_version);
  if (ec != std::errc() || q == p) return false;
  if (q == end) {
    max_version = min_version;
    return true;
  }
  // At least two points and one more character must remain.
  if (end - q < 3 || q[0] != '.' || q[1] != '.') return false;
  auto [r, ec2] = std::from_chars(q + 2, end, max_version);
  // Rejects leftover text and reversed ranges such as "v193..100".
  return ec2 == std::errc() && r == end && max_version >= min_version;
}

}  // namespace tws::wire
