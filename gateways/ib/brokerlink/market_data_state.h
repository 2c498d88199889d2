// State of the market-data subsystem that only its own files use.
#pragma once

namespace brokerlink {

struct MarketDataState {};

}  // namespace brokerlink
