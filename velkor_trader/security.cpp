#include "velkor_trader/security.h"

#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {

std::string_view to_string(SecurityKind kind) {
  switch (kind) {
    case SecurityKind::Stock:
      return "Stock";
    case SecurityKind::Futures:
      return "Futures";
    case SecurityKind::Currency:
      return "Currency";
    case SecurityKind::Commodity:
      return "Commodity";
    case SecurityKind::Warrant:
      return "Warrant";
  }
  return "?";
}

SecurityKind parse_security_kind(std::string_view text) {
  for (auto kind : {SecurityKind::Stock, SecurityKind::Futures, SecurityKind::Currency,
                    SecurityKind::Commodity, SecurityKind::Warrant}) {
    if (to_string(kind) == text) return kind;
  }
  throw ValueError(fmt("Unknown security kind '", text, "'"));
}

Security::Security(SecurityKind kind, std::string code, Exchange exchange, std::string expiry_date,
                   std::string quote_currency)
    : kind(kind),
      code(std::move(code)),
      exchange(exchange),
      expiry_date(std::move(expiry_date)),
      quote_currency(std::move(quote_currency)) {}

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
