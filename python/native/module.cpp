// velkor_trader._native: the framework layer for Python. The package velkor_trader (its
// __init__.py) re-exports everything here and adds the gateway's look-up by key.
#include "python/native/bindings.h"

PYBIND11_MODULE(_native, m) {
  m.doc() = "The velkor_trader framework layer: records, configuration and gateways.";
  velkor_trader::python::bind_framework(m);
  velkor_trader::python::bind_records(m);
  velkor_trader::python::bind_gateway(m);
}
