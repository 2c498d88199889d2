// The callback interface of our TWS edition: EClient::run() decodes each incoming
// message and calls one of these, on the thread that runs the loop, in message order.
// Every callback has a harmless default, so a wrapper overrides only what it needs.
// Signatures follow the broker's API (error time before the code; commissionAndFeesReport);
// they are stated once, in callbacks.h. Stable: callbacks are only ever added.
#pragma once

#include <set>
#include <string>

#include "tws/messages/callbacks.h"
#include "tws/records/records.h"

namespace tws {

// Keeps a default's parameters named (as the list gives them) without unused warnings.
namespace detail {
template <class... T>
constexpr void unused(const T&...) {}
}  // namespace detail

class EWrapper {
 public:
  virtual ~EWrapper() = default;

#define TWS_EWRAPPER_DEFAULT(name, message, record, delivery, parameters, names, values) \
  virtual void name parameters {                                                         \
    detail::unused names;                                                                \
  }
  TWS_CALLBACKS(TWS_EWRAPPER_DEFAULT)
#undef TWS_EWRAPPER_DEFAULT
};

}  // namespace tws
