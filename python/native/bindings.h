// The parts of the velkor_trader Python module, each adding its classes and functions to it:
// records and enumerations, configuration and errors, and the gateway.
#pragma once

#include <pybind11/pybind11.h>

namespace velkor_trader::python {

void bind_records(pybind11::module_& m);
void bind_framework(pybind11::module_& m);  // errors, configuration, dates, console
void bind_gateway(pybind11::module_& m);

}  // namespace velkor_trader::python
