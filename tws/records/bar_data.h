// Bars of historical and realtime data, and the attribute flags of a price tick. Stable.
#pragma once

#include <string>

#include "tws/records/common.h"

namespace tws {

struct BarData {
  std::string date;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  Decimal volume;
  Decimal wap;
  int barCount = 0;
  friend bool operator==(const BarData&, const BarData&) = default;
};

// Decoded from the tick-price message's attribute mask: bit 0 canAutoExecute,
// bit 1 pastLimit, bit 2 preOpen.
struct TickAttrib {
  bool canAutoExecute = false;
  bool pastLimit = false;
  bool preOpen = false;
  friend bool operator==(const TickAttrib&, const TickAttrib&) = default;
};

}  // namespace tws
