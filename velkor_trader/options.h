// Named options: the keyword arguments a gateway is constructed with, and the settings of
// a configuration section. Values are integer, floating, text or boolean; typed getters
// reject a missing name (LookupError) or a value of another type (ValueError).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velkor_trader/text_form.h"

namespace velkor_trader {

using OptionValue = std::variant<bool, std::int64_t, double, std::string>;

// "120", "2.5", "'kline'", "true".
std::string to_string(const OptionValue& value);

class Options {
 public:
  using Entry = std::pair<std::string, OptionValue>;

  Options() = default;
  Options(std::initializer_list<Entry> entries);

  // Adds the option, or replaces its value in place.
  void set(std::string name, OptionValue value);
  // Exact overloads, so that true stays boolean and 2.5 stays floating.
  void set(std::string name, bool value) { set(std::move(name), OptionValue(value)); }
  void set(std::string name, int value) { set(std::move(name), OptionValue(std::int64_t{value})); }
  void set(std::string name, std::int64_t value) { set(std::move(name), OptionValue(value)); }
  void set(std::string name, double value) { set(std::move(name), OptionValue(value)); }
  void set(std::string name, std::string value) {
    set(std::move(name), OptionValue(std::move(value)));
  }
  void set(std::string name, const char* value) {
    set(std::move(name), OptionValue(std::string(value)));
  }

  bool contains(std::string_view name) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // In the order the options were first set.
  const std::vector<Entry>& entries() const { return entries_; }

  const OptionValue& at(std::string_view name) const;  // LookupError when missing
  std::int64_t get_int(std::string_view name) const;
  double get_double(std::string_view name) const;  // an integer value is accepted
  const std::string& get_text(std::string_view name) const;
  bool get_bool(std::string_view name) const;

  std::optional<std::int64_t> find_int(std::string_view name) const;  // empty when missing
  std::optional<double> find_double(std::string_view name) const;
  std::optional<std::string> find_text(std::string_view name) const;
  std::optional<bool> find_bool(std::string_view name) const;

  bool operator==(const Options&) const = default;

 private:
  const OptionValue* find(std::string_view name) const;
  std::vector<Entry> entries_;
};

// "{num_of_min_bar: 120, dfield: 'kline'}", every name in order.
std::string to_string(const Options& options);

}  // namespace velkor_trader
