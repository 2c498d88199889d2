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

void Reader::out_of_int_range() const {
  throw DecodeError("field " + std::to_string(index_) + " is out of integer range");
}

long long Reader::read_long_slow(std::string_view f) const {
  long long v = 0;
  const char* first = f.data();
  if (*first == '+' && f.size() > 1 && f[1] != '-') ++first;  // "+-5" is not a number
  // A '+' sign with up to 18 digits cannot overflow either; from_chars checks the rest.
  auto [ptr, ec] = std::from_chars(first, f.data() + f.size(), v);
  if (ec != std::errc() || ptr != f.data() + f.size()) bad_number(f, "an integer");
  return v;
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

bool parse_double(std::string_view f, double& v) {
  const char* first = f.data();
  const char* last = f.data() + f.size();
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

double Reader::read_double_slow(std::string_view f, double empty) const {
  if (f.empty()) return empty;
  double v = 0;
  if (!parse_double(f, v)) bad_number(f, "a number");
  return v;
}

double Reader::read_double_max() {
  const std::string_view f = view();
  double v;
  if (!f.empty() && fast_double(f, v)) return v;
  return read_double_slow(f, DBL_MAX);
}

bool Reader::read_bool_slow(std::string_view f) const {
  if (f.empty() || f == "false") return false;
  if (f == "true") return true;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || ptr != f.data() + f.size()) bad_number(f, "a flag");
  return v != 0;
}

Decimal Reader::read_decimal_slow(std::string_view f) const {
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
  // Entries of the previous list are overwritten in place, new ones come from the spares.
  std::size_t used = 0;
  while (!f.empty()) {
    const std::size_t semi = f.find(';');
    const std::string_view pair = f.substr(0, semi);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) fail("option list entry without '='");
      TagValue& tv = used < items.size() ? items[used] : append_reusing(items);
      tv.tag.assign(pair.substr(0, eq));
      tv.value.assign(pair.substr(eq + 1));
      ++used;
    }
    if (semi == std::string_view::npos) break;
    f.remove_prefix(semi + 1);
  }
  items.resize(used);
}

}  // namespace tws::wire
