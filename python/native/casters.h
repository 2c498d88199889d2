// Conversions between the framework's value types and Python's own: DateTime (a local time
// without a zone) is a naive datetime.datetime, Options (named options) is a dict. Both are
// converted by value at the boundary, so Python code never holds a C++ reference to them.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "velkor_trader/datetime.h"
#include "velkor_trader/options.h"
#include "velkor_trader/quantity.h"

namespace velkor_trader::python {

// A naive datetime of the same wall-clock fields. An aware datetime is refused: the framework
// has no zone to convert it to other than the host's, and guessing would shift every stamp.
pybind11::object to_python(const DateTime& value);
DateTime datetime_from_python(pybind11::handle value);

pybind11::dict to_python(const Options& options);
// Values must be bool, int (64-bit), float or str; anything else is a ValueError naming it.
Options options_from_python(pybind11::handle mapping);

// A size: a whole number as int, a fraction (a coin's 0.25) as decimal.Decimal, which keeps
// it exactly where a float would not. From Python: int, decimal.Decimal, or float (read as
// its shortest repr, so 0.1 is 0.1); anything else is refused.
pybind11::object to_python(const Quantity& value);
bool quantity_from_python(pybind11::handle value, Quantity& out);

}  // namespace velkor_trader::python

namespace pybind11::detail {

template <>
struct type_caster<velkor_trader::Quantity> {
  PYBIND11_TYPE_CASTER(velkor_trader::Quantity, const_name("int | decimal.Decimal"));

  bool load(handle src, bool /*convert*/) {
    return velkor_trader::python::quantity_from_python(src, value);
  }
  static handle cast(const velkor_trader::Quantity& value, return_value_policy, handle) {
    return velkor_trader::python::to_python(value).release();
  }
};

template <>
struct type_caster<velkor_trader::DateTime> {
  PYBIND11_TYPE_CASTER(velkor_trader::DateTime, const_name("datetime.datetime"));

  bool load(handle src, bool /*convert*/);
  static handle cast(const velkor_trader::DateTime& value, return_value_policy, handle) {
    return velkor_trader::python::to_python(value).release();
  }
};

template <>
struct type_caster<velkor_trader::Options> {
  PYBIND11_TYPE_CASTER(velkor_trader::Options, const_name("dict[str, bool | int | float | str]"));

  bool load(handle src, bool /*convert*/) {
    if (!isinstance<dict>(src)) return false;
    value = velkor_trader::python::options_from_python(src);
    return true;
  }
  static handle cast(const velkor_trader::Options& options, return_value_policy, handle) {
    return velkor_trader::python::to_python(options).release();
  }
};

}  // namespace pybind11::detail

#include "velkor_trader/security.h"

namespace pybind11 {

// A security comes to Python as the class of its kind (Stock, Futures, ...), so isinstance
// and type names tell the kind as they do for securities made in Python. The kind classes add
// no members to Security, so the one object is what each of them holds.
template <>
struct polymorphic_type_hook<velkor_trader::Security> {
  static const void* get(const velkor_trader::Security* src, const std::type_info*& type) {
    if (src == nullptr) return src;
    // The kind classes in the order of SecurityKind's members.
    static const std::type_info* const kinds[] = {
        &typeid(velkor_trader::Stock), &typeid(velkor_trader::Futures),
        &typeid(velkor_trader::Currency), &typeid(velkor_trader::Commodity),
        &typeid(velkor_trader::Warrant)};
    static_assert(std::extent_v<decltype(kinds)> ==
                  velkor_trader::enum_names<velkor_trader::SecurityKind>().names.size());
    const auto at = static_cast<std::size_t>(src->kind);
    if (at < std::extent_v<decltype(kinds)>) type = kinds[at];
    return src;
  }
};

}  // namespace pybind11
