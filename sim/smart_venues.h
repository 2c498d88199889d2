// The venues a US stock's SMART route gathers: the SMART depth book names them on its rows
// and reqSmartComponents lists them, so both read this one table.
#pragma once

namespace twssim {

struct SmartVenue {
  const char* exchange;
  const char* letter;  // the exchange's one-letter code in the BBO
};

inline constexpr SmartVenue kUsSmartVenues[] = {
    {"NYSE", "N"}, {"NASDAQ", "Q"}, {"ARCA", "P"}, {"BATS", "Z"}};

}  // namespace twssim
