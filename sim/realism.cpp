/*
 * Rewrites a batch of order events into the less regular sequences a live client sees. shape()
 * walks the batch once, recognises a new order, a fill or a cancel by adjacent events of the same
 * order, and copies the rest through unchanged. Each variation is decided by draw(), a hash
 * without state, so calls may come in any order and repeat their answers. The patterns rely on the
 * engine's order of events.
 */
#include "sim/realism.h"

#include <cstddef>
#include <string>

namespace twssim {

namespace {

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Both ids are compared because two clients may use the same order id.
bool is(const OrderEvent& e, OrderEvent::Kind kind, const OrderEvent& of) {
  return e.kind == kind && e.client_id == of.client_id &&
         e.order.ticket.order_id == of.order.ticket.order_id;
}

}  // namespace

// The last part is replaced whatever it was: "a.b.01" becomes "a.b.02", and "abc" without a dot
// becomes "abc.02".
std::string corrected_exec_id(const std::string& exec_id) {
  const std::size_t dot = exec_id.rfind('.');
  if (dot == std::string::npos) return exec_id + ".02";
  return exec_id.substr(0, dot) + ".02";
}

// The label is hashed in so that the choices for one order are independent; renaming a label
// changes the runs of every seed. The casts keep negative ids and the sign of char from varying
// the hash.
double Realism::draw(const OrderState& order, std::string_view what, std::uint64_t n) const {
  std::uint64_t h = mix(seed_);
  h = mix(h ^ static_cast<std::uint32_t>(order.ticket.client_id));
  h = mix(h ^ static_cast<std::uint32_t>(order.ticket.order_id));
  for (const char c : what) h = mix(h ^ static_cast<unsigned char>(c));
  h = mix(h ^ n);
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

bool Realism::cancel_races_fill(const OrderState& order) const {
  // No fill number goes in, so the same order gets the same answer each time.
  return chance(order, "race", kFillRacesCancel);
}

void Realism::shape(std::vector<OrderEvent>& events) const {
  using K = OrderEvent::Kind;
  std::vector<OrderEvent> out, late;
  out.reserve(events.size() + 4);
  const auto warning = [](const OrderEvent& of, int code, const char* text) {
    OrderEvent w(K::Error);
    w.client_id = of.client_id;
    w.order = of.order;
    w.error_code = code;
    w.error_text = text;
    return w;
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A reference into the batch, so events must stay untouched until the loop ends.
    const OrderEvent& e = events[i];
    const OrderState& o = e.order;
    const auto next_is = [&](std::size_t k, K kind) {
      return i + k < events.size() && is(events[i + k], kind, e);
    };
    // A new order: openOrder + orderStatus PreSubmitted, then the same Submitted.
    if (e.kind == K::OpenOrder && o.status == "PreSubmitted" && next_is(1, K::OrderStatus) &&
        o.filled == 0) {
      if (chance(o, "tif", kTifWarning))
        out.push_back(warning(e, 10349, "Order TIF was set to DAY based on order preset."));
      out.push_back(e);
      out.push_back(events[i + 1]);
      if (chance(o, "twice", kStatusTwice)) out.push_back(events[i + 1]);
      i += 1;
      // i now stands on the status, so these offsets reach the Submitted pair. With the four
      // events at 0 to 3, i is 1 here and 3 after the skip.
      if (next_is(1, K::OpenOrder) && events[i + 1].order.status == "Submitted" &&
          next_is(2, K::OrderStatus) && chance(o, "nosubmitted", kNoSubmitted))
        i += 2;
      continue;
    }
    // A fill: orderStatus, execDetails, commissionReport from the engine.
    if (e.kind == K::OrderStatus && next_is(1, K::Execution) && next_is(2, K::Commission)) {
      const OrderEvent& exec = events[i + 1];
      const OrderEvent& commission = events[i + 2];
      // The filled quantity tells the fills of one order apart: 40 and then 100 filled give 40000
      // and 100000, each with its own draws.
      const auto n = static_cast<std::uint64_t>(o.filled * 1000);
      const bool status_first = chance(o, "statusfirst", kStatusBeforeExecution, n);
      if (status_first) out.push_back(e);
      out.push_back(exec);
      if (o.status == "Filled") {
        OrderEvent open = e;
        open.kind = K::OpenOrder;
        out.push_back(open);
      }
      if (!status_first) out.push_back(e);
      if (chance(o, "twice", kStatusTwice, n)) out.push_back(e);
      (chance(o, "late", kLateCommission, n) ? late : out).push_back(commission);
      // The correction goes to late, so it follows the original execution, and its commission
      // takes the new id so that the two still match.
      if (chance(o, "correct", kCorrectedExecution, n)) {
        OrderEvent fixed = exec;
        fixed.fill.exec_id = corrected_exec_id(exec.fill.exec_id);
        OrderEvent fixed_commission = commission;
        fixed_commission.fill.exec_id = fixed.fill.exec_id;
        late.push_back(fixed);
        late.push_back(fixed_commission);
      }
      i += 2;
      continue;
    }
    // A cancel: orderStatus Cancelled, then 202.
    if (e.kind == K::OrderStatus && o.status == "Cancelled" && next_is(1, K::Error) &&
        events[i + 1].error_code == 202) {
      if (!chance(o, "nopending", kNoPendingCancel)) {
        OrderEvent pending = e;
        pending.order.status = "PendingCancel";
        out.push_back(pending);
      }
      out.push_back(e);
      out.push_back(events[i + 1]);
      i += 1;
      continue;
    }
    out.push_back(e);
  }
  // Late means the end of this batch; nothing is carried over to the next call.
  out.insert(out.end(), late.begin(), late.end());
  events = std::move(out);
}

}  // namespace twssim
