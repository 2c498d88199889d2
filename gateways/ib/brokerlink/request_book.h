// The ids of one kind of request: per entry (a security, or a bar label and a security) the
// id of its current request, and the route back from an id to its entry. The two change
// together, in one step under one lock, and only here (assign, reset), so a callback never
// routes to an entry that no longer holds its id, and a replaced id stops routing the
// moment its successor starts. Entries are fixed at construction; a missing one is a
// KeyError naming it.
//
// The framework thread changes ids; the callback thread routes messages through find. The
// tick path takes no lock: it keeps its own copy of the routes (copy_routes) and refreshes
// it when version() has moved.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/tables.h"
#include "velkor_trader/security.h"

namespace brokerlink {

// Where a request id is recorded.
struct RequestEntry {
  std::string label;  // empty in a book of one entry per security
  Security security;
  std::size_t position = 0;  // the security's position in the per-security tables

  bool operator==(const RequestEntry&) const = default;
};

class RequestBook {
 public:
  RequestBook() = default;
  // One entry per security, in the given order.
  explicit RequestBook(const std::vector<Security>& securities);
  // One entry per label and security.
  RequestBook(const std::vector<std::string>& labels, const std::vector<Security>& securities);
  RequestBook(const RequestBook&) = delete;
  RequestBook& operator=(const RequestBook&) = delete;

  // The entry's current id; empty when it has none.
  std::optional<long> at(const Security& security) const;
  std::optional<long> at(const std::string& label, const Security& security) const;

  // Records `id` for the entry and routes it there. Returns the id it replaces, which no
  // longer routes anywhere.
  std::optional<long> assign(long id, const Security& security);
  std::optional<long> assign(long id, const std::string& label, const Security& security);
  // Leaves the entry without an id. Returns the id it held, which no longer routes.
  std::optional<long> reset(const Security& security);
  std::optional<long> reset(const std::string& label, const Security& security);
  // Leaves the entry that holds `id` without it, in one step: an entry given a newer id
  // meanwhile keeps that one. Returns that entry; empty when no entry holds the id.
  std::optional<RequestEntry> forget(long id);

  // The entry that holds `id` now; empty for an id no entry holds.
  std::optional<RequestEntry> find(long id) const;
  // Only the security, or only its position: no copy of the label.
  std::optional<Security> find_security(long id) const;
  std::optional<std::size_t> find_position(long id) const;

  // The securities, in table order, and the labels (none in a per-security book).
  const std::vector<Security>& keys() const { return keys_; }
  const std::vector<std::string>& labels() const { return labels_; }
  // Every id held now with its entry, in table order (labels first, then securities).
  std::vector<std::pair<RequestEntry, long>> held() const;

  // Moves on every change of an id (release); the tick path compares it without a lock.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // Replaces `out` with every (id, position) route; returns the version they belong to.
  std::uint64_t copy_routes(std::vector<std::pair<long, std::size_t>>& out) const;

 private:
  std::optional<long> replace(std::optional<long> id, const std::string& label,
                              const Security& security);

  std::vector<std::string> labels_;
  std::vector<Security> keys_;
  SecurityTable<std::size_t> positions_;
  mutable std::mutex mutex_;
  LabelTable<std::optional<long>> ids_;                // guarded by mutex_
  std::unordered_map<long, RequestEntry> routes_;      // guarded by mutex_
  alignas(64) std::atomic<std::uint64_t> version_{0};  // moved under mutex_
};

}  // namespace brokerlink
