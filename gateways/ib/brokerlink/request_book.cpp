/*
 * Keeps request ids in two directions under one mutex: ids_ gives the id an entry holds, routes_
 * leads from an id back to its label, security and position. Assigning and resetting both go
 * through replace, which with forget is where the two tables change, always together, so an id is
 * in routes_ exactly when an entry holds it. Each such change also raises version_, which
 * copy_routes returns with its copy of the routes. Lookups return copies, so a result can be out
 * of date once the lock is released.
 */
#include "gateways/ib/brokerlink/request_book.h"

namespace brokerlink {

namespace {

// A per-security book keeps its entries under this one unnamed label.
const std::string kNoLabel;

}  // namespace

RequestBook::RequestBook(const std::vector<Security>& securities)
    : positions_(securities), ids_({kNoLabel}, securities) {
  // Position i and keys_[i] name the same security; held relies on this to turn a table index back
  // into a security.
  keys_ = positions_.keys();
  for (std::size_t i = 0; i < positions_.size(); ++i) positions_.value(i) = i;
}

RequestBook::RequestBook(const std::vector<std::string>& labels,
                         const std::vector<Security>& securities)
    : labels_(labels), positions_(securities), ids_(labels, securities) {
  keys_ = positions_.keys();
  for (std::size_t i = 0; i < positions_.size(); ++i) positions_.value(i) = i;
}

std::optional<long> RequestBook::at(const Security& security) const {
  std::lock_guard lock(mutex_);
  return ids_.at(kNoLabel, security);
}

std::optional<long> RequestBook::at(const std::string& label, const Security& security) const {
  std::lock_guard lock(mutex_);
  return ids_.at(label, security);
}

std::optional<long> RequestBook::assign(long id, const Security& security) {
  return replace(id, kNoLabel, security);
}

std::optional<long> RequestBook::assign(long id, const std::string& label,
                                        const Security& security) {
  return replace(id, label, security);
}

std::optional<long> RequestBook::reset(const Security& security) {
  return replace(std::nullopt, kNoLabel, security);
}

std::optional<long> RequestBook::reset(const std::string& label, const Security& security) {
  return replace(std::nullopt, label, security);
}

std::optional<RequestEntry> RequestBook::forget(long id) {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(id);
  if (it == routes_.end()) return std::nullopt;
  // Copied before the erase, which destroys the stored entry that the caller is to get.
  RequestEntry entry = it->second;
  ids_.at(entry.label, entry.security).reset();
  routes_.erase(it);
  version_.fetch_add(1, std::memory_order_release);
  return entry;
}

// Puts id, or nothing for a reset, into the entry and returns what it held before, so the caller
// can cancel it. Example: A holds 7 and B holds 9; assigning 7 to B erases route 9, empties A,
// points route 7 at B and returns 9.
std::optional<long> RequestBook::replace(std::optional<long> id, const std::string& label,
                                         const Security& security) {
  std::lock_guard lock(mutex_);
  auto& stored = ids_.at(label, security);  // a missing entry fails before anything changes
  const std::optional<long> previous = stored;
  // Goes first, so that assigning an entry the id it already holds finds no other holder below.
  if (previous) routes_.erase(*previous);
  if (id) {
    // An id still held by another entry moves here: one id, one entry.
    if (const auto it = routes_.find(*id); it != routes_.end()) {
      ids_.at(it->second.label, it->second.security).reset();
    }
    routes_.insert_or_assign(*id, RequestEntry{label, security, positions_.at(security)});
  }
  stored = id;
  // Rises even when an empty entry is reset, so a new number does not prove that a route changed.
  version_.fetch_add(1, std::memory_order_release);
  return previous;
}

std::optional<RequestEntry> RequestBook::find(long id) const {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(id);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

std::optional<Security> RequestBook::find_security(long id) const {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(id);
  if (it == routes_.end()) return std::nullopt;
  return it->second.security;
}

std::optional<std::size_t> RequestBook::find_position(long id) const {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(id);
  if (it == routes_.end()) return std::nullopt;
  return it->second.position;
}

// Walks ids_ rather than routes_, so the result follows the order of labels and positions, not of
// ids.
std::vector<std::pair<RequestEntry, long>> RequestBook::held() const {
  std::vector<std::pair<RequestEntry, long>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [label, table] : ids_) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (const auto& id = table.value(i)) out.push_back({{label, keys_[i], i}, *id});
    }
  }
  return out;
}

std::uint64_t RequestBook::copy_routes(std::vector<std::pair<long, std::size_t>>& out) const {
  std::lock_guard lock(mutex_);
  out.clear();
  out.reserve(routes_.size());
  for (const auto& [id, entry] : routes_) out.emplace_back(id, entry.position);
  // Read under the lock that every change holds, so the number matches the copied routes exactly
  // and relaxed order is enough.
  return version_.load(std::memory_order_relaxed);
}

}  // namespace brokerlink
