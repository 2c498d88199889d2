// State of the trading and account subsystem that only its own files use.
#pragma once

namespace brokerlink {

struct TradingState {};

}  // namespace brokerlink
