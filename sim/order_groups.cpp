/*
 * Decides when an order that depends on others may reach the engine, and what a fill or cancel
 * does to the rest of its group. add() records grouped orders in members_ and parks unsent ones in
 * held_; transmit() then holds, cancels or places those being sent. after() takes the resulting
 * events and cancels, shrinks or releases other members. An entry stays in members_ after it
 * leaves held_, because the sibling and OCA checks still need it.
 */
#include "sim/order_groups.h"

namespace twssim {

namespace {

OrderEvent report(OrderEvent::Kind kind, const OrderTicket& t, const std::string& status) {
  OrderEvent e(kind);
  e.client_id = t.client_id;
  e.order.ticket = t;
  e.order.status = status;
  return e;
}

}  // namespace

// Order ids are compared only within one client. A parent stands for its family by its own id:
// parent 10 and child 11 with parent_id 10 both yield 10. Two orders without parents match only by
// OCA group.
bool OrderGroups::same_group(const GroupedOrder& a, const GroupedOrder& b) const {
  if (a.ticket.client_id != b.ticket.client_id) return false;
  if (!a.oca_group.empty() && a.oca_group == b.oca_group) return true;
  // A parent and its children, or children of one parent.
  const int pa = a.parent_id ? a.parent_id : a.ticket.order_id;
  const int pb = b.parent_id ? b.parent_id : b.ticket.order_id;
  return (a.parent_id || b.parent_id) && pa == pb;
}

void OrderGroups::add(const GroupedOrder& order, std::vector<OrderEvent>& out) {
  const Key key(order.ticket.client_id, order.ticket.order_id);
  const bool grouped = order.parent_id != 0 || !order.oca_group.empty() || !order.transmit;
  if (grouped) members_[key] = order;
  if (!order.transmit) {
    held_[key] = order;  // TWS reports nothing of an order not yet transmitted
    return;
  }
  // The untransmitted orders of its group go first (a bracket's parent before its children).
  std::vector<GroupedOrder> waiting;
  // The walk runs in ascending order id, so a parent comes out before its children when its id is
  // lower. held_ also contains sent children waiting for a fill; the transmit flag in members_
  // keeps those out.
  for (auto it = held_.begin(); it != held_.end();) {
    auto found = members_.find(it->first);
    if (found != members_.end() && !found->second.transmit && same_group(it->second, order)) {
      found->second.transmit = true;
      waiting.push_back(it->second);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : waiting) {
    // Set before transmit() may hold the copy again, because drop_untransmitted() and after() tell
    // sent orders from unsent ones by this flag.
    w.transmit = true;
    transmit(w, out);
  }
  transmit(order, out);
}

void OrderGroups::drop_untransmitted(int client_id) {
  for (auto it = held_.begin(); it != held_.end();) {
    // A sent child that waits for its parent has transmit true and stays held.
    if (it->first.first == client_id && !it->second.transmit) {
      members_.erase(it->first);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void OrderGroups::transmit(const GroupedOrder& order, std::vector<OrderEvent>& out) {
  const Key key(order.ticket.client_id, order.ticket.order_id);
  if (order.parent_id != 0) {
    const Key parent(order.ticket.client_id, order.parent_id);
    const OrderState* p = engine_.find(parent.first, parent.second);
    if (held_.count(parent) || (p && p->working())) {
      // Waits for its parent to fill: TWS shows it PreSubmitted meanwhile.
      held_[key] = order;
      out.push_back(report(OrderEvent::Kind::OpenOrder, order.ticket, "PreSubmitted"));
      out.push_back(report(OrderEvent::Kind::OrderStatus, order.ticket, "PreSubmitted"));
      return;
    }
  }
  if (order.parent_id != 0 && sibling_filled(order)) return report_cancelled(order.ticket, out);
  place_(order.ticket, out);
}

bool OrderGroups::sibling_filled(const GroupedOrder& child) const {
  // The children of one parent are one-cancels-other: a fill of one ends the rest.
  for (const auto& [key, g] : members_) {
    if (key.first != child.ticket.client_id || g.parent_id != child.parent_id ||
        key.second == child.ticket.order_id)
      continue;
    const OrderState* s = engine_.find(key.first, key.second);
    // A partial fill is enough to end the siblings.
    if (s && s->filled > 0) return true;
  }
  return false;
}

// Realism::shape() recognises a cancel by this adjacent pair, the status first and then 202.
void OrderGroups::report_cancelled(const OrderTicket& t, std::vector<OrderEvent>& out) {
  out.push_back(report(OrderEvent::Kind::OrderStatus, t, "Cancelled"));
  OrderEvent e = report(OrderEvent::Kind::Error, t, "Cancelled");
  e.error_code = 202;
  e.error_text = "Order Canceled - reason:";
  out.push_back(std::move(e));
}

bool OrderGroups::cancel_held(int client_id, int order_id, std::vector<OrderEvent>& out) {
  const Key key(client_id, order_id);
  auto it = held_.find(key);
  if (it == held_.end()) return false;
  // Copied because the erase destroys the entry.
  const OrderTicket t = it->second.ticket;
  held_.erase(it);
  report_cancelled(t, out);
  cancel_held_children(key, out);
  return true;
}

void OrderGroups::cancel_held_children(const Key& parent, std::vector<OrderEvent>& out) {
  // Ids are collected first, since cancel_held() erases from held_ and could invalidate the loop's
  // iterator.
  std::vector<int> children;
  for (const auto& [key, g] : held_)
    if (key.first == parent.first && g.parent_id == parent.second) children.push_back(key.second);
  for (int id : children) cancel_held(parent.first, id, out);
}

// events and out must be different vectors, since appending to the one being walked could
// invalidate the loop. Events appended to out are not walked by this loop.
void OrderGroups::after(const std::vector<OrderEvent>& events, std::vector<OrderEvent>& out) {
  for (const auto& e : events) {
    const Key key(e.order.ticket.client_id, e.order.ticket.order_id);
    if (e.kind == OrderEvent::Kind::OrderStatus && e.order.status == "Cancelled" &&
        !held_.count(key))
      cancel_held_children(key, out);
    if (e.kind != OrderEvent::Kind::Execution) continue;
    auto member = members_.find(key);
    if (member == members_.end()) continue;
    const GroupedOrder& filled = member->second;
    // The other members of its group: children of one parent and an OCA group.
    for (const auto& [other_key, other] : members_) {
      if (other_key == key || other_key.first != key.first) continue;
      const bool siblings = filled.parent_id != 0 && other.parent_id == filled.parent_id;
      const bool oca = !filled.oca_group.empty() && other.oca_group == filled.oca_group;
      if (!siblings && !oca) continue;
      const OrderState* s = engine_.find(other_key.first, other_key.second);
      // Siblings cancel each other on a fill of any size; only a pure OCA link of type 2 or 3
      // reduces, and it leaves a held member unchanged.
      const bool reduce = oca && !siblings && (filled.oca_type == 2 || filled.oca_type == 3);
      if (held_.count(other_key)) {
        if (!reduce) cancel_held(other_key.first, other_key.second, out);
        continue;
      }
      if (!s || !s->working()) continue;
      // A working order for 100 shares, none filled, becomes 60 after a fill of 40; a further fill
      // of 60 leaves nothing, so it is cancelled. The 1e-9 absorbs floating-point residue.
      if (reduce && s->remaining() - e.fill.shares > 1e-9) {
        OrderTicket smaller = s->ticket;
        smaller.quantity = s->ticket.quantity - e.fill.shares;
        place_(smaller, out);  // a modification of the working order
      } else {
        engine_.cancel(other_key.first, other_key.second, out);
      }
    }
    // A filled parent lets its children work, one at a time: once one fills on arrival (a
    // bracket whose legs are both marketable), the others are cancelled, not placed too.
    if (e.order.status != "Filled") continue;
    std::vector<Key> children;
    for (const auto& [child, g] : held_)
      if (child.first == key.first && g.parent_id == key.second && g.transmit)
        children.push_back(child);
    for (const Key& child : children) {
      // Copied because the entry is erased before the ticket is placed.
      const GroupedOrder g = held_.at(child);
      if (sibling_filled(g)) {
        cancel_held(child.first, child.second, out);
        continue;
      }
      held_.erase(child);
      place_(g.ticket, out);
    }
  }
}

}  // namespace twssim
