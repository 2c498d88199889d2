// A tradable instrument as the framework names it. One value type carries every kind, so
// securities fit in one vector and serve as map keys; Stock, Futures, Currency, Commodity
// and Warrant are constructors that set the kind (Warrant is a kind IB does not map).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "velkor_trader/enums.h"
#include "velkor_trader/text_form.h"

namespace velkor_trader {

struct Security {
  SecurityKind kind = SecurityKind::Stock;
  std::string code;  // "HK.01157", "CC.BTCUSD", "HK.MHImain"
  Exchange exchange = Exchange::SEHK;
  std::string expiry_date;     // futures: the contract month or last trade date; empty if none
  std::string quote_currency;  // empty if none

  Security() = default;
  Security(SecurityKind kind, std::string code, Exchange exchange, std::string expiry_date = {},
           std::string quote_currency = {});

  bool operator==(const Security&) const = default;
  auto operator<=>(const Security&) const = default;  // so it can key a std::map too
};

struct Stock : Security {
  Stock(std::string code, Exchange exchange, std::string quote_currency = {});
};
struct Futures : Security {
  Futures(std::string code, Exchange exchange, std::string expiry_date = {},
          std::string quote_currency = {});
};
struct Currency : Security {
  Currency(std::string code, Exchange exchange, std::string quote_currency = {});
};
struct Commodity : Security {
  Commodity(std::string code, Exchange exchange, std::string quote_currency = {});
};
struct Warrant : Security {
  Warrant(std::string code, Exchange exchange, std::string quote_currency = {});
};

// A code, expiry date or quote currency with a control character: ValueError naming the
// field and the security ("Security code \"HK.01157\x00SEHK\" holds a control character
// ..."). The constructors check; so does every gateway, for fields assigned afterwards.
void check_security(const Security& security);

// "Stock(code=HK.01157, exchange=SEHK)"; expiry_date and quote_currency appear when set.
std::string to_string(const Security& security);

}  // namespace velkor_trader

template <>
struct std::hash<velkor_trader::Security> {
  std::size_t operator()(const velkor_trader::Security& s) const noexcept;
};
