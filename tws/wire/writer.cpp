#include "tws/wire/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tws::wire {

void Writer::fail(const char* what) const {
  throw std::invalid_argument(what);
}

void Writer::begin() {
  buf_.clear();
  buf_.append(4, '\0');
}

std::string_view Writer::finish() {
  const auto n = static_cast<std::uint32_t>(buf_.size() - 4);
  buf_[0] = static_cast<char>(n >> 24);
  buf_[1] = static_cast<char>(n >> 16);
  buf_[2] = static_cast<char>(n >> 8);
  buf_[3] = static_cast<char>(n);
  return buf_;
}

std::string_view Writer::payload() const {
  return std::string_view(buf_).substr(buf_.size() >= 4 ? 4 : buf_.size());
}

void Writer::put_int(long long v) {
  char tmp[24];
  auto [ptr, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, ptr);
  buf_.push_back('\0');
}

void Writer::put_text(std::string_view v) {
  buf_.append(v);
  buf_.push_back('\0');
}

void Writer::operator()(double v) {
  // The peer's spellings. An empty field would read back as 0 (or as unset), not as NaN.
  if (std::isnan(v)) return put_text("NaN");
  if (std::isinf(v)) return put_text(v > 0 ? "Infinity" : "-Infinity");
  if (v == 0) return put_text("0");  // also for -0
  // Shortest round-trip digits, in plain decimal wherever that is how independent
  // clients write numbers (1e-6 <= |v| < 1e21), so every parser on the far side reads it.
  char tmp[64];
  const double a = std::fabs(v);
  if (a >= 1e-6 && a < 1e21) {
    auto [ptr, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed);
    buf_.append(tmp, ptr);
  } else {
    auto [ptr, ec] = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific);
    // "1e-07" -> "1e-7": no zero padding in the exponent.
    char* e = std::find(tmp, ptr, 'e');
    char* digits = e + 2;
    char* first_nonzero = digits;
    while (first_nonzero + 1 < ptr && *first_nonzero == '0') ++first_nonzero;
    buf_.append(tmp, digits);
    buf_.append(first_nonzero, ptr);
  }
  buf_.push_back('\0');
}

void Writer::operator()(const Decimal& v) {
  char tmp[32];
  buf_.append(tmp, v.write(tmp));
  buf_.push_back('\0');
}

void Writer::joined(const std::string& first, const std::string& second) {
  buf_.append(first);
  if (!second.empty()) {
    buf_.push_back(' ');
    buf_.append(second);
  }
  buf_.push_back('\0');
}

}  // namespace tws::wire

namespace tws::wire {

void Writer::tag_values(const std::vector<TagValue>& items) {
  for (const auto& tv : items) {
    buf_.append(tv.tag);
    buf_.push_back('=');
    buf_.append(tv.value);
    buf_.push_back(';');
  }
  buf_.push_back('\0');
}

}  // namespace tws::wire
