// The gateway's bookkeeping tables: one entry per security (in the order the gateway was
// given them), or per bar-interval label and security. Key sets are fixed at construction;
// only values change, so entries are stable in memory and events can live in them.
// A missing key is a KeyError naming it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/security.h"

namespace brokerlink {

using velkor_trader::Security;

template <class T>
class SecurityTable {
 public:
  SecurityTable() = default;
  // One value-initialised entry per distinct security, in the given order.
  explicit SecurityTable(const std::vector<Security>& securities) {
    for (const auto& s : securities) {
      if (index_.try_emplace(s, keys_.size()).second) {
        keys_.push_back(s);
        values_.emplace_back();
      }
    }
  }

  T& at(const Security& security) { return values_[position(security)]; }
  const T& at(const Security& security) const { return values_[position(security)]; }
  T* find(const Security& security) {
    auto it = index_.find(security);
    return it == index_.end() ? nullptr : &values_[it->second];
  }
  const T* find(const Security& security) const {
    auto it = index_.find(security);
    return it == index_.end() ? nullptr : &values_[it->second];
  }
  bool contains(const Security& security) const { return index_.count(security) != 0; }
  // The entry's position: keys()[position(s)] == s.
  std::size_t position(const Security& security) const {
    auto it = index_.find(security);
    if (it == index_.end()) throw velkor_trader::KeyError(velkor_trader::fmt(security));
    return it->second;
  }

  const std::vector<Security>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }
  // Entry i belongs to keys()[i].
  T& value(std::size_t i) { return values_[i]; }
  const T& value(std::size_t i) const { return values_[i]; }

 private:
  std::vector<Security> keys_;
  std::unordered_map<Security, std::size_t> index_;
  std::deque<T> values_;  // a deque: entries never move, and events cannot
};

// Label ("5Sec", "1Min", "1Day") to a SecurityTable, labels in construction order.
template <class T>
class LabelTable {
 public:
  LabelTable() = default;
  LabelTable(const std::vector<std::string>& labels, const std::vector<Security>& securities) {
    for (const auto& label : labels) tables_.emplace_back(label, SecurityTable<T>(securities));
  }

  SecurityTable<T>& at(const std::string& label) { return tables_[position(label)].second; }
  const SecurityTable<T>& at(const std::string& label) const {
    return tables_[position(label)].second;
  }
  T& at(const std::string& label, const Security& security) { return at(label).at(security); }
  const T& at(const std::string& label, const Security& security) const {
    return at(label).at(security);
  }
  bool contains(const std::string& label) const {
    for (const auto& [l, t] : tables_) {
      if (l == label) return true;
    }
    return false;
  }

  auto begin() { return tables_.begin(); }
  auto end() { return tables_.end(); }
  auto begin() const { return tables_.begin(); }
  auto end() const { return tables_.end(); }

 private:
  std::size_t position(const std::string& label) const {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      if (tables_[i].first == label) return i;
    }
    throw velkor_trader::KeyError(velkor_trader::fmt("'", label, "'"));
  }
  std::deque<std::pair<std::string, SecurityTable<T>>> tables_;
};

}  // namespace brokerlink
