// The realism mode: varies the order reports as a live TWS varies them, seeded so that a
// run replays. The order engine emits one tidy sequence per placement, fill and cancel;
// this reshapes it on its way to the clients: TWS's live order of a fill (execution, then
// openOrder Filled with the commission, orderStatus, commission report last), sometimes the
// status before the execution, a status twice, no Submitted, the commission report behind
// later frames, PendingCancel before Cancelled (or not), a corrected execution, warnings
// that carry a live order's id. Every choice is a pure function of the seed and the order
// (client id, order id, fill number), not of the order in which requests arrive, so the
// same seed gives the same variations to the same orders.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/order_engine.h"

namespace twssim {

class Realism {
 public:
  explicit Realism(std::uint64_t seed) : seed_(seed) {}

  // Rewrites one batch of engine events in place.
  void shape(std::vector<OrderEvent>& events) const;
  // Whether a cancel of this working order races a fill of its rest.
  bool cancel_races_fill(const OrderState& order) const;

  // Chances of each variation, a share of the orders (or fills).
  static constexpr double kNoSubmitted = 0.25;
  static constexpr double kStatusTwice = 0.2;
  static constexpr double kStatusBeforeExecution = 0.3;
  static constexpr double kLateCommission = 0.3;
  static constexpr double kCorrectedExecution = 0.15;
  static constexpr double kNoPendingCancel = 0.3;
  static constexpr double kFillRacesCancel = 0.2;
  static constexpr double kTifWarning = 0.3;

 private:
  // A draw in [0, 1) for (order, what, n).
  double draw(const OrderState& order, std::string_view what, std::uint64_t n = 0) const;
  bool chance(const OrderState& order, std::string_view what, double p, std::uint64_t n = 0) const {
    return draw(order, what, n) < p;
  }

  std::uint64_t seed_;
};

// The id of a correction of execution `exec_id`: its last part ".01" becomes ".02".
std::string corrected_exec_id(const std::string& exec_id);

}  // namespace twssim
