/*
 * Turns DateTime, Options and Quantity values into Python objects and back, building a fresh value
 * in either direction. The pybind11 type casters call these functions when a bound function takes
 * or returns such a value, and other bindings call them directly. The DateTime conversions first
 * make sure that the datetime C API is loaded, because its macros read a pointer that is null
 * until then. All of this touches Python objects, so the GIL must be held throughout.
 */
#include "python/native/casters.h"

#include <datetime.h>

#include <cstdint>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace py = pybind11;

namespace velkor_trader::python {
namespace {

// The datetime C API is looked up once per process (under the GIL, where every caller is).
void need_datetime_api() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
  }
}

std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

}  // namespace

py::object to_python(const DateTime& value) {
  using namespace std::chrono;
  need_datetime_api();
  // Floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch gives the day 1969-12-31 and the time 23:59:59.
  const auto day = floor<days>(value);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{value - day};
  PyObject* result = PyDateTime_FromDateAndTime(
      static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
      static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
      static_cast<int>(time.subseconds().count()));
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

DateTime datetime_from_python(py::handle value) {
  using namespace std::chrono;
  need_datetime_api();
  PyObject* o = value.ptr();
  if (!PyDate_Check(o)) {
    throw py::type_error(fmt("a datetime.datetime is wanted, got ", type_name(value)));
  }
  const local_days day{year{PyDateTime_GET_YEAR(o)} /
                       month{static_cast<unsigned>(PyDateTime_GET_MONTH(o))} /
                       static_cast<unsigned>(PyDateTime_GET_DAY(o))};
  // The zone and time macros below read fields that a plain date object does not have, so this
  // return must come before them.
  if (!PyDateTime_Check(o)) return DateTime{day};  // a date alone: its midnight
  if (PyDateTime_DATE_GET_TZINFO(o) != Py_None) {
    throw ValueError(
        fmt("A naive local datetime is wanted (the framework's times carry no zone), "
            "got ",
            std::string(py::repr(value))));
  }
  return DateTime{day} + hours(PyDateTime_DATE_GET_HOUR(o)) +
         minutes(PyDateTime_DATE_GET_MINUTE(o)) + seconds(PyDateTime_DATE_GET_SECOND(o)) +
         microseconds(PyDateTime_DATE_GET_MICROSECOND(o));
}

py::dict to_python(const Options& options) {
  py::dict result;
  for (const auto& [name, value] : options.entries()) {
    result[py::str(name)] = std::visit([](const auto& v) { return py::cast(v); }, value);
  }
  return result;
}

Options options_from_python(py::handle mapping) {
  Options options;
  // The borrow checks no type, so the caller must pass a dict: the Options caster tests for one,
  // and get_recent_data passes its kwargs.
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) {
    if (!py::isinstance<py::str>(key)) {
      throw ValueError(fmt("Option names must be text, got ", std::string(py::repr(key))));
    }
    auto name = key.cast<std::string>();
    PyObject* v = value.ptr();
    // Python's bool is a subclass of int, so it is tested first; otherwise True would be stored as
    // the number 1.
    if (PyBool_Check(v)) {
      options.set(name, v == Py_True);
    } else if (PyLong_Check(v)) {
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(v, &overflow);
      // An int that does not fit sets overflow to 1 or -1 without raising, so 2**63 is refused
      // here while 2**63 - 1 is stored.
      if (overflow != 0) {
        throw ValueError(
            fmt("Option '", name, "' is out of the 64-bit range: ", std::string(py::repr(value))));
      }
      options.set(name, std::int64_t{number});
    } else if (PyFloat_Check(v)) {
      options.set(name, PyFloat_AS_DOUBLE(v));
    } else if (PyUnicode_Check(v)) {
      options.set(name, value.cast<std::string>());
    } else {
      throw ValueError(
          fmt("Option '", name, "' must be a bool, int, float or str, got ", type_name(value)));
    }
  }
  return options;
}

py::object to_python(const Quantity& value) {
  if (value.is_whole()) return py::int_(value.mantissa());
  return py::module_::import("decimal").attr("Decimal")(value.to_string());
}

bool quantity_from_python(py::handle value, Quantity& out) {
  PyObject* o = value.ptr();
  // False leaves the refusal to pybind11, which tries another overload or raises TypeError. A bool
  // would pass PyLong_Check, so it is turned away before that test.
  if (PyBool_Check(o)) return false;
  if (PyLong_Check(o)) {
    out = Quantity(value.cast<std::int64_t>());
    return true;
  }
  if (PyFloat_Check(o)) {
    out = Quantity::from_double(value.cast<double>());
    return true;
  }
  if (py::isinstance(value, py::module_::import("decimal").attr("Decimal"))) {
    out = Quantity::parse(std::string(py::str(value)));
    return true;
  }
  return false;
}

}  // namespace velkor_trader::python

namespace pybind11::detail {

bool type_caster<velkor_trader::DateTime>::load(handle src, bool) {
  velkor_trader::python::need_datetime_api();
  if (!PyDate_Check(src.ptr())) return false;
  value = velkor_trader::python::datetime_from_python(src);
  return true;
}

}  // namespace pybind11::detail
