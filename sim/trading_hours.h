// When an instrument trades and in what sizes, for runs that enforce exchange rules: the
// sessions of its trading hours ("0930-1200,1300-1600" or "24h", in its own time zone) on
// the days its calendar keeps open, and its board lot (minimum size and size increment).
// Built on its liquid hours, the same tells which bars lie in regular trading hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/calendar.h"
#include "sim/instrument.h"

namespace date {
class time_zone;
}

namespace twssim {

class TradingHours {
 public:
  // `default_zone` stands in for an instrument without a time zone. Bad hours or an unknown
  // zone throw std::invalid_argument naming the instrument.
  // `calendar` must outlive this. With `liquid`, the sessions are the liquid hours.
  TradingHours(const Instrument& instrument, const std::string& default_zone,
               const Calendar& calendar = Calendar::builtin(), bool liquid = false);

  // True when some session overlaps [from, to) (epoch seconds).
  bool open_during(std::int64_t from, std::int64_t to) const;
  bool open_at(std::int64_t second) const { return open_during(second, second + 1); }
  // When the latest session that ended by `t` closed (epoch seconds); none within 40 days.
  std::optional<std::int64_t> last_close(std::int64_t t) const;
  // The first session start after `t` (epoch seconds) that follows a closed time; none
  // within 40 days. With `local_text`, that time as "2027-01-04 09:30:00 US/Eastern".
  std::optional<std::int64_t> next_open(std::int64_t t) const;
  std::string local_text(std::int64_t t) const;

 private:
  const Instrument* instrument_;
  const Calendar* calendar_;
  const date::time_zone* zone_;
  std::vector<std::pair<int, int>> minutes_;  // [start, end) minutes of the local day
};

// True when `quantity` is at least the minimum size and a whole number of size increments.
bool fits_board_lot(const Instrument& instrument, double quantity);
// The rejection TWS sends for an order that does not fit: code and text.
inline constexpr int kBoardLotError = 201;
std::string board_lot_error(const Instrument& instrument, double quantity);

}  // namespace twssim
