// A seeded, reproducible price path per instrument: the mid price at every whole second is a
// pure function of (seed, conId, second), so live ticks, 5-second bars and historical bars of
// any length agree with each other and across runs without storing any history.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/instrument.h"
#include "sim/price_grid.h"

namespace twssim {

struct BarValues {
  std::int64_t time = 0;  // epoch seconds of the bar's start
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;
  double wap = 0;
  int count = 0;
};

struct QuoteValues {
  double bid = 0, ask = 0, last = 0;
  double bid_size = 0, ask_size = 0, last_size = 0;
};

// One level of the book on both sides: the price and size resting there.
struct BookRow {
  double bid = 0, bid_size = 0;
  double ask = 0, ask_size = 0;
};

// An option's value under Black-Scholes with no rates or dividends: at least its intrinsic
// value, plus time value that grows with the volatility and the years left.
double option_value(bool call, double underlying, double strike, double years, double volatility);

// The volatility every simulated option is priced at.
constexpr double kOptionVolatility = 0.30;

class PriceModel {
 public:
  PriceModel(std::uint64_t seed, const Instrument& instrument);

  // Mid price at an epoch second, already on the instrument's tick.
  double mid_at(std::int64_t second) const;
  // Volume traded in one second: whole lots, or hundredths for one traded in fractions.
  double volume_at(std::int64_t second) const;
  // OHLC over [start, start + length) seconds; long bars sample the path sparsely.
  BarValues bar(std::int64_t start, std::int64_t length) const;
  // Quote at a second; `sequence` varies sizes and the last trade between updates.
  QuoteValues quote_at(std::int64_t second, std::uint64_t sequence) const;

  // The book's best `rows` levels at a second: the top is the quote's bid and ask, each deeper
  // level one tick further out. A level's size is tied to its price and changes every few
  // seconds, so the book shifts with the quote rather than churning at random.
  std::vector<BookRow> book_at(std::int64_t second, int rows) const;

  // An option's model prices it from its underlying's path (Black-Scholes, see option_value).
  void follow(const PriceModel& underlying) { underlying_ = &underlying; }

  double snap(double price) const;
  const Instrument& instrument() const { return *instrument_; }

 private:
  double size_unit() const;             // 0.01 of a coin, else the lot
  double in_units(double count) const;  // a whole count of size units as a size
  double raw_mid(std::int64_t second) const;
  double unit(std::uint64_t a, std::uint64_t b) const;  // uniform in [0, 1)

  const Instrument* instrument_;
  const PriceModel* underlying_ = nullptr;
  std::int64_t expiry_ = 0;  // an option's: 16:00 New York on its last trade date, in UTC
  PriceGrid grid_;
  std::uint64_t key_;
  double phase_[3];
};

}  // namespace twssim
