/*
 * Computes prices, sizes, bars and books on demand from a hash of the seed and the contract id, so
 * nothing is stored between calls. raw_mid() gives a sum of sine waves plus noise, or an option's
 * value from its underlying's mid; mid_at() puts it on the tick grid, and quotes, bars and books
 * build on that. The model keeps pointers to its instrument and underlying, so both must outlive
 * it. follow() has to come before an option is priced, or it moves on its own wave.
 */
#include "sim/price_model.h"

#include <algorithm>
#include <cmath>

#include "sim/civil_date.h"

namespace twssim {

namespace {

// Unsigned arithmetic wraps by definition, so results are the same on each platform. Any change
// here changes the whole path of a given seed.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

constexpr double kTwoPi = 6.283185307179586;
// Periods of the swings, in seconds: an intraday wave, an hourly one and a fast wiggle.
constexpr double kPeriods[3] = {23400.0, 3300.0, 290.0};
constexpr double kWeights[3] = {4.0, 1.5, 0.6};

constexpr double kSecondsPerYear = 365.0 * 86400;
constexpr std::int64_t kExpiryUtc = 21 * 3600;  // 16:00 in New York (standard time) in UTC

// erfc keeps its precision far out in the lower tail, where 1 + erf would cancel to zero.
double normal_cdf(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

}  // namespace

double option_value(bool call, double s, double k, double years, double volatility) {
  const double intrinsic = std::max(0.0, call ? s - k : k - s);
  // These inputs would divide by zero or take the log of a non-positive number; an expired option
  // is worth its intrinsic value. Otherwise, with s = k = 100, a quarter of a year and volatility
  // 0.30, spread is 0.15, d1 is 0.075 and the value about 5.98.
  if (years <= 0 || volatility <= 0 || s <= 0 || k <= 0) return intrinsic;
  const double spread = volatility * std::sqrt(years);
  const double d1 = (std::log(s / k) + spread * spread / 2) / spread;
  const double d2 = d1 - spread;
  const double value =
      call ? s * normal_cdf(d1) - k * normal_cdf(d2) : k * normal_cdf(-d2) - s * normal_cdf(-d1);
  return std::max(intrinsic, value);
}

PriceModel::PriceModel(std::uint64_t seed, const Instrument& instrument)
    : instrument_(&instrument),
      expiry_(instrument.sec_type == "OPT" && instrument.last_trade_date.size() == 8
                  ? days_of_yyyymmdd(instrument.last_trade_date) * 86400 + kExpiryUtc
                  : 0),
      grid_(instrument.min_tick),
      key_(mix(seed ^ mix(static_cast<std::uint64_t>(instrument.con_id)))) {
  // unit() reads key_, so the phases can be drawn only after the initialisers have run.
  for (int k = 0; k < 3; ++k) phase_[k] = unit(0xfeedULL, static_cast<std::uint64_t>(k)) * kTwoPi;
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result stays below 1. The first
// argument separates the streams (1 noise, 2 volume, 3 to 5 quote, 6 and 7 book); sharing one
// would tie their values together.
double PriceModel::unit(std::uint64_t a, std::uint64_t b) const {
  return static_cast<double>(mix(key_ ^ mix(a * 0x100000001b3ULL + b)) >> 11) * 0x1.0p-53;
}

double PriceModel::raw_mid(std::int64_t second) const {
  if (underlying_) {
    const double years = static_cast<double>(expiry_ - second) / kSecondsPerYear;
    return option_value(instrument_->right == "C", underlying_->mid_at(second), instrument_->strike,
                        years, kOptionVolatility);
  }
  const double t = static_cast<double>(second);
  double swing = 0;
  for (int k = 0; k < 3; ++k) swing += kWeights[k] * std::sin(kTwoPi * t / kPeriods[k] + phase_[k]);
  const double noise = unit(1, static_cast<std::uint64_t>(second)) - 0.5;
  // The weights sum to 6.1 and the noise adds at most 0.5, so a volatility of 0.001 keeps the
  // price within about 0.66% of the base.
  return instrument_->base_price * std::exp(instrument_->volatility * (swing + noise));
}

// At least one tick: an option worth 0.003 on a 0.01 tick would otherwise round to 0.
double PriceModel::snap(double price) const {
  return std::max(grid_.snap(instrument_->min_tick), grid_.snap(price));
}

double PriceModel::mid_at(std::int64_t second) const {
  return snap(raw_mid(second));
}

// An instrument traded in fractions (a coin: min size below 1) shows sizes in hundredths,
// most of them below 1, as a crypto venue does; every other one in whole lots. Sizes are
// counted in those units and divided once, so each is the double of a short decimal.
double PriceModel::size_unit() const {
  return instrument_->min_size < 1 ? 0.01 : instrument_->min_size;
}

double PriceModel::in_units(double count) const {
  return instrument_->min_size < 1 ? count / 100 : count * std::max(instrument_->min_size, 1.0);
}

double PriceModel::volume_at(std::int64_t second) const {
  return in_units(std::floor(1 + 20 * unit(2, static_cast<std::uint64_t>(second))));
}

BarValues PriceModel::bar(std::int64_t start, std::int64_t length) const {
  BarValues b;
  b.time = start;
  // A 5-second bar reads each second; a day of 86400 seconds steps by 120 and takes 720 samples.
  // Each sample's volume is multiplied by the step to stand for the seconds skipped.
  const std::int64_t step = std::max<std::int64_t>(1, length / 720);
  double notional = 0;
  double units = 0;  // the volume in size units: whole, so the sum stays exact
  for (std::int64_t s = start; s < start + length; s += step) {
    const double p = mid_at(s);
    const double v = volume_at(s) * static_cast<double>(step);
    // Dividing by 0.01 can miss the whole number in the last bits, so it is rounded back.
    units += std::round(v / size_unit());
    if (s == start) b.open = b.high = b.low = p;
    b.high = std::max(b.high, p);
    b.low = std::min(b.low, p);
    b.close = p;
    notional += p * v;
    ++b.count;
  }
  b.volume = in_units(units);
  b.wap = b.volume > 0 ? std::round(notional / b.volume * 1e4) / 1e4 : b.close;
  return b;
}

QuoteValues PriceModel::quote_at(std::int64_t second, std::uint64_t sequence) const {
  QuoteValues q;
  const double tick = instrument_->min_tick;
  const double half = tick * instrument_->spread_ticks / 2.0;
  q.bid = snap(mid_at(second) - half);
  // Built from the snapped bid, not from the mid, so the spread is a whole number of ticks and at
  // least one.
  q.ask = grid_.snap(q.bid + tick * std::max(1, instrument_->spread_ticks));
  q.bid_size = in_units(std::floor(1 + 50 * unit(3, sequence)));
  q.ask_size = in_units(std::floor(1 + 50 * unit(4, sequence)));
  q.last = (mix(key_ ^ sequence) & 1) ? q.ask : q.bid;
  q.last_size = in_units(std::floor(1 + 10 * unit(5, sequence)));
  return q;
}

std::vector<BookRow> PriceModel::book_at(std::int64_t second, int rows) const {
  // The sequence does not affect bid or ask, so 0 gives the same top as any quote of that second.
  const QuoteValues top = quote_at(second, 0);
  const double tick = instrument_->min_tick;
  const auto bucket = static_cast<std::uint64_t>(second / 5);
  const auto size_at = [&](double price, std::uint64_t side) {
    // The whole tick number keys the size, so a price keeps its size within a 5-second bucket
    // whichever level it sits on.
    const auto ticks = static_cast<std::uint64_t>(std::llround(price / tick));
    return in_units(std::floor(1 + 100 * unit(6 + side, (ticks << 20) ^ bucket)));
  };
  std::vector<BookRow> book;
  for (int k = 0; k < rows; ++k) {
    BookRow r;
    r.bid = grid_.snap(top.bid - k * tick);
    r.ask = grid_.snap(top.ask + k * tick);
    r.bid_size = size_at(r.bid, 0);
    r.ask_size = size_at(r.ask, 1);
    book.push_back(r);
  }
  return book;
}

}  // namespace twssim
