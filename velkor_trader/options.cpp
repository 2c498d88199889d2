/*
 * Keeps named settings as a flat list of pairs and searches it from the front, so a name occurs
 * once and keeps its first position. Lookups go through find; at turns its null result into a
 * LookupError, and the typed getters then check which alternative the value holds. The find_
 * getters test for presence first, so a missing name gives an empty optional while a value of
 * another type still throws.
 */
#include "velkor_trader/options.h"

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

// The cases follow the order of alternatives in OptionValue; reordering that variant without this
// switch would mislabel values in error messages.
std::string_view type_name(const OptionValue& value) {
  switch (value.index()) {
    case 0:
      return "boolean";
    case 1:
      return "integer";
    case 2:
      return "floating";
    default:
      return "text";
  }
}

// Being noreturn, it lets a getter end with this call and no return statement.
[[noreturn]] void wrong_type(std::string_view name, const OptionValue& value,
                             std::string_view wanted) {
  throw ValueError(
      fmt("Option ", name, " must be ", wanted, ", got ", type_name(value), " ", to_string(value)));
}

}  // namespace

std::string to_string(const OptionValue& value) {
  struct Visitor {
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return format_double(v); }
    // Quotes keep the text '120' apart from the integer 120 in messages.
    std::string operator()(const std::string& v) const { return "'" + v + "'"; }
  };
  return std::visit(Visitor{}, value);
}

Options::Options(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void Options::set(std::string name, OptionValue value) {
  for (auto& entry : entries_) {
    // Replacing in place means a name repeated in the constructor's list keeps its first position
    // and its last value.
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

const OptionValue* Options::find(std::string_view name) const {
  // The pointer returned leads into entries_, so a later set that adds an option can invalidate
  // it.
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

bool Options::contains(std::string_view name) const {
  return find(name) != nullptr;
}

const OptionValue& Options::at(std::string_view name) const {
  if (const auto* value = find(name)) return *value;
  throw LookupError(fmt("No option ", name));
}

std::int64_t Options::get_int(std::string_view name) const {
  const auto& value = at(name);
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  wrong_type(name, value, "an integer");
}

double Options::get_double(std::string_view name) const {
  const auto& value = at(name);
  if (const auto* v = std::get_if<double>(&value)) return *v;
  // An option stored as the integer 2 reads as 2.0 here, while get_int refuses a stored 2.0.
  if (const auto* v = std::get_if<std::int64_t>(&value)) return static_cast<double>(*v);
  wrong_type(name, value, "a number");
}

const std::string& Options::get_text(std::string_view name) const {
  const auto& value = at(name);
  if (const auto* v = std::get_if<std::string>(&value)) return *v;
  wrong_type(name, value, "text");
}

bool Options::get_bool(std::string_view name) const {
  const auto& value = at(name);
  if (const auto* v = std::get_if<bool>(&value)) return *v;
  wrong_type(name, value, "a boolean");
}

std::optional<std::int64_t> Options::find_int(std::string_view name) const {
  if (!contains(name)) return std::nullopt;
  return get_int(name);
}

std::optional<double> Options::find_double(std::string_view name) const {
  if (!contains(name)) return std::nullopt;
  return get_double(name);
}

std::optional<std::string> Options::find_text(std::string_view name) const {
  if (!contains(name)) return std::nullopt;
  return get_text(name);
}

std::optional<bool> Options::find_bool(std::string_view name) const {
  if (!contains(name)) return std::nullopt;
  return get_bool(name);
}

std::string to_string(const Options& options) {
  std::string text = "{";
  for (const auto& [name, value] : options.entries()) {
    if (text.size() > 1) text += ", ";
    text += name + ": " + to_string(value);
  }
  return text + "}";
}

}  // namespace velkor_trader
