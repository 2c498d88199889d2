/*
 * Builds, checks, prints and hashes the value that identifies an instrument. The kind-specific
 * constructors all pass through the one Security constructor, which runs check_security() on the
 * finished fields. Fields stay assignable afterwards, so the check is also a free function that
 * can be run again.
 */
#include "velkor_trader/security.h"

#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/plain_text.h"

namespace velkor_trader {

Security::Security(SecurityKind kind, std::string code, Exchange exchange, std::string expiry_date,
                   std::string quote_currency)
    : kind(kind),
      code(std::move(code)),
      exchange(exchange),
      expiry_date(std::move(expiry_date)),
      quote_currency(std::move(quote_currency)) {
  // Reads the members, since the parameters have been moved from by now; a throw here means no
  // object comes into being.
  check_security(*this);
}

void check_security(const Security& s) {
  check_plain_text("Security code", s.code);
  // The code is checked first because the messages for the other fields name the security by it.
  const std::string named = fmt("Security ", quoted_text(s.code), ": ");
  check_plain_text(named + "expiry_date", s.expiry_date);
  check_plain_text(named + "quote_currency", s.quote_currency);
  // A futures month or last trading day, as the broker takes it: YYYYMM or YYYYMMDD.
  if (!s.expiry_date.empty()) {
    const auto& e = s.expiry_date;
    const bool digits =
        (e.size() == 6 || e.size() == 8) && e.find_first_not_of("0123456789") == std::string::npos;
    // stoi runs only on text known to be digits, so it cannot throw its own error; month 0 stands
    // in otherwise. "202713" gives month 13 and is refused, while a six-digit text takes day 1 and
    // passes the day test.
    const int month = digits ? std::stoi(e.substr(4, 2)) : 0;
    const int day = digits && e.size() == 8 ? std::stoi(e.substr(6, 2)) : 1;
    if (!digits || month < 1 || month > 12 || day < 1 || day > 31) {
      throw ValueError(fmt(named, "expiry_date must be YYYYMM or YYYYMMDD, got ", quoted_text(e)));
    }
  }
}

// The derived types add no members, so copying one into a plain Security loses nothing.
Stock::Stock(std::string code, Exchange exchange, std::string quote_currency)
    : Security(SecurityKind::Stock, std::move(code), exchange, {}, std::move(quote_currency)) {}
Futures::Futures(std::string code, Exchange exchange, std::string expiry_date,
                 std::string quote_currency)
    : Security(SecurityKind::Futures, std::move(code), exchange, std::move(expiry_date),
               std::move(quote_currency)) {}
Currency::Currency(std::string code, Exchange exchange, std::string quote_currency)
    : Security(SecurityKind::Currency, std::move(code), exchange, {}, std::move(quote_currency)) {}
Commodity::Commodity(std::string code, Exchange exchange, std::string quote_currency)
    : Security(SecurityKind::Commodity, std::move(code), exchange, {}, std::move(quote_currency)) {}
Warrant::Warrant(std::string code, Exchange exchange, std::string quote_currency)
    : Security(SecurityKind::Warrant, std::move(code), exchange, {}, std::move(quote_currency)) {}

std::string to_string(const Security& s) {
  std::string text = fmt(s.kind, "(code=", s.code, ", exchange=", s.exchange);
  if (!s.expiry_date.empty()) text += fmt(", expiry_date=", s.expiry_date);
  if (!s.quote_currency.empty()) text += fmt(", quote_currency=", s.quote_currency);
  return text + ")";
}

}  // namespace velkor_trader

// Covers the same five fields as operator==, so equal securities hash alike; a field added to the
// struct belongs here too.
std::size_t std::hash<velkor_trader::Security>::operator()(
    const velkor_trader::Security& s) const noexcept {
  std::size_t h = std::hash<std::string>{}(s.code);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<std::size_t>(s.kind));
  mix(static_cast<std::size_t>(s.exchange));
  mix(std::hash<std::string>{}(s.expiry_date));
  mix(std::hash<std::string>{}(s.quote_currency));
  return h;
}
