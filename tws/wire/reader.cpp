#include "tws/wire/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tws::wire {

void Reader::fail(const char* what) const {
  throw DecodeError(std::string(what) + " at field " + std::to_string(index_ + 1));
}

void Reader::bad_number(std::string_view field, const char* kind) const {
  throw DecodeError("field " + std::to_string(index_) + " is not " + kind + ": '" +
                    std::string(field.substr(0, 64)) + "'");
}

long long Reader::read_long() {
  const std::string_view f = view();
  if (f.empty()) return 0;
  const char* p = f.data();
  const char* end = p + f.size();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // Up to 18 digits cannot overflow; longer texts take the checked path.
  if (p != end && end - p <= 18) {
    long long v = 0;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (d > 9) bad_number(f, "an integer");
      v = v * 10 + d;
    }
    return negative ? -v : v;
  }
  long long v = 0;
  const char* first = f.data();
  if (*first == '+' && f.size() > 1 && f[1] != '-') ++first;  // "+-5" is not a number
  auto [ptr, ec] = std::from_chars(first, f.data() + f.size(), v);
  if (ec != std::errc() || ptr != f.data() + f.size()) bad_number(f, "an integer");
  return v;
}

int Reader::read_int() {
  const long long v = read_long();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    throw DecodeError("field " + std::to_string(index_) + " is out of integer range");
  }
  return static_cast<int>(v);
}

int Reader::read_int_max() {
  if (pos_ < data_.size() && data_[pos_] == '\0') {
    skip();
    return INT_MAX;
  }
  return read_int();
}

long long Reader::read_long_max() {
  if (pos_ < data_.size() && data_[pos_] == '\0') {
    skip();
    return LLONG_MAX;
  }
  return read_long();
}

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Prices arrive as short decimals ("187.25"). When the digits fit in 2^53 and the
// fraction has at most 22 places, digits / 10^places is one correctly rounded IEEE
// division of two exact values, so it equals what a full parser returns.
bool parse_simple_decimal(const char* p, const char* end, double& v) {
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t digits = 0;
  int count = 0;
  int places = -1;
  for (; p != end; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      if (++count > 15) return false;
      if (places >= 0) ++places;
    } else if (c == '.' && places < 0) {
      places = 0;
    } else {
      return false;
    }
  }
  if (count == 0 || places > 22) return false;
  double d = static_cast<double>(digits);
  if (places > 0) d /= kExactPow10[places];
  v = negative ? -d : d;
  return true;
}

bool parse_double(std::string_view f, double& v) {
  const char* first = f.data();
  const char* last = f.data() + f.size();
  if (parse_simple_decimal(first, last, v)) return true;
  if (first != last && *first == '+' && (last - first < 2 || first[1] != '-')) ++first;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // Out-of-range texts (1e999) come back as result_out_of_range; they are not numbers
  // this protocol sends, so they fail like any other bad field.
  if (ec == std::errc() && ptr == last) return true;
  // The peer writes infinities the Java way.
  if (f == "Infinity" || f == "-Infinity") {
    v = f[0] == '-' ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

}  // namespace

double Reader::read_double() {
  const std::string_view f = view();
  if (f.empty()) return 0.0;
  double v = 0;
  if (!parse_double(f, v)) bad_number(f, "a number");
  return v;
}

double Reader::read_double_max() {
  const std::string_view f = view();
  if (f.empty()) return DBL_MAX;
  double v = 0;
  if (!parse_double(f, v)) bad_number(f, "a number");
  return v;
}

bool Reader::read_bool() {
  const std::string_view f = view();
  if (f.empty() || f == "0" || f == "false") return false;
  if (f == "1" || f == "true") return true;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || ptr != f.data() + f.size()) bad_number(f, "a flag");
  return v != 0;
}

Decimal Reader::read_decimal() {
  const std::string_view f = view();
  Decimal d;
  if (!Decimal::try_parse(f, d)) {
    // The peer's spelling of "no value" for a quantity.
    if (f == "1.7976931348623157E308" || f == "1.7976931348623157e+308") return Decimal();
    bad_number(f, "a decimal");
  }
  if (d.scale() == 0 && d.mantissa() == std::numeric_limits<std::int64_t>::max()) return Decimal();
  return d;
}

void Reader::joined(std::string& first, std::string& second) {
  std::string_view f = view();
  // Trailing blanks separate nothing; the Writer leaves them out, so "a-b " must read as
  // "a-b" does or a round trip would change the value.
  while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
  std::size_t cut = f.find(' ');
  if (cut == std::string_view::npos) cut = f.find('-');
  if (cut == std::string_view::npos) {
    first.assign(f);
    second.clear();
    return;
  }
  first.assign(f.substr(0, cut));
  std::size_t rest = cut + 1;
  while (rest < f.size() && f[rest] == ' ') ++rest;
  second.assign(f.substr(rest));
}

}  // namespace tws::wire

namespace tws::wire {

void Reader::tag_values(std::vector<TagValue>& items) {
  std::string_view f = view();
  items.clear();
  while (!f.empty()) {
    const std::size_t semi = f.find(';');
    const std::string_view pair = f.substr(0, semi);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) fail("option list entry without '='");
      items.push_back(TagValue{std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1))});
    }
    if (semi == std::string_view::npos) break;
    f.remove_prefix(semi + 1);
  }
}

}  // namespace tws::wire
