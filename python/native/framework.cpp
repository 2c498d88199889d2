// Errors, configuration, dates and console lines. The framework's error kinds become
// Python's own with the same message: time-out -> TimeoutError, value -> ValueError,
// assertion -> AssertionError, connection -> ConnectionError, not implemented ->
// NotImplementedError, a missing key -> KeyError, any other lookup -> LookupError.
#include <dlfcn.h>
#include <pybind11/stl.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/native/bindings.h"
#include "python/native/casters.h"
#include "velkor_trader/config.h"
#include "velkor_trader/console.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fees.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/gateway_loader.h"
#include "velkor_trader/plain_text.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace velkor_trader::python {
namespace {

template <class Kind>
bool is(const velkor_trader::Error& e) {
  return dynamic_cast<const Kind*>(&e) != nullptr;
}

// The Python exception a framework error is raised as; the first kind that matches wins, so
// the more derived kinds come first (a KeyError is a LookupError too).
PyObject* python_kind(const velkor_trader::Error& e) {
  const std::pair<bool (*)(const velkor_trader::Error&), PyObject*> kinds[] = {
      {is<velkor_trader::TimeoutError>, PyExc_TimeoutError},
      {is<velkor_trader::ValueError>, PyExc_ValueError},
      {is<velkor_trader::AssertionError>, PyExc_AssertionError},
      {is<velkor_trader::ConnectionError>, PyExc_ConnectionError},
      {is<velkor_trader::NotImplementedError>, PyExc_NotImplementedError},
      {is<velkor_trader::KeyError>, PyExc_KeyError},
      {is<velkor_trader::LookupError>, PyExc_LookupError},
  };
  for (const auto& [matches, python] : kinds) {
    if (matches(e)) return python;
  }
  return PyExc_RuntimeError;
}

void translate(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const velkor_trader::Error& e) {
    PyErr_SetString(python_kind(e), e.what());
  }
}

// Builds new dicts on each call, so a change that Python makes to the result does not reach the
// configuration it came from. The securities go through the polymorphic hook and arrive as Stock,
// Futures and so on, according to their kind.
py::dict config_to_python(const VelkorTraderConfig& config) {
  py::dict gateways;
  for (const auto& [key, settings] : config.GATEWAYS) gateways[py::str(key)] = to_python(settings);
  py::dict data_path;
  for (const auto& [field, path] : config.DATA_PATH) data_path[py::str(field)] = path;
  py::dict result;
  result["GATEWAYS"] = gateways;
  result["TIME_STEP"] = config.TIME_STEP;
  result["DATA_PATH"] = data_path;
  result["SECURITIES"] = config.SECURITIES;
  result["source"] = config.source.string();
  return result;
}

// Makes config the process's configuration; returns it as a dict.
py::dict install(VelkorTraderConfig config) {
  auto result = config_to_python(config);
  set_velkor_trader_config(std::move(config));
  return result;
}

// Where libvelkor_trader.so was loaded from: gateways are found relative to it, in an install
// (lib/velkor_trader/gateways) as in a build tree.
std::string framework_library() {
  // dladdr reports which loaded file contains a given address. base_fees serves as an address
  // inside the framework, and it is never called here. A return of 0 or a missing file name gives
  // an empty string, which _find_gateway passes on as an empty path.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&velkor_trader::base_fees), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  // The loader may report a relative path or a symbolic link; canonical resolves both. With the
  // error_code argument it does not throw, and on failure the loader's own name is used.
  auto path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string(info.dli_fname) : path.string();
}

}  // namespace

void bind_framework(py::module_& m) {
  py::register_exception_translator(&translate);

  m.def("try_parsing_datetime", &try_parsing_datetime, "text"_a,
        "The local date and time that a broker date text denotes.");
  m.def(
      "console_line", [](std::string_view line) { console_line(line); }, "line"_a,
      "Writes one whole line to standard output, never interleaved with the gateway's lines.");

  m.def("default_config_path", [] { return default_config_path().string(); });
  m.def(
      "load_config",
      [](const std::string& path) { return install(velkor_trader::load_config(path)); }, "path"_a,
      "Reads a configuration file and makes it the process's configuration; returns it as a "
      "dict.");
  m.def(
      "config", [] { return config_to_python(*velkor_trader_config()); },
      "The process's configuration as a dict (loaded from default_config_path() on first "
      "use).");
  m.def(
      "_install_config",
      [](const std::vector<std::pair<std::string, Options>>& gateways, std::int64_t time_step,
         std::vector<std::pair<std::string, std::string>> data_path,
         std::vector<Security> securities) {
        // As a configuration file is checked: texts for the broker hold no control character.
        try {
          for (const auto& [key, settings] : gateways) {
            for (const auto& [name, value] : settings.entries()) {
              if (const auto* text = std::get_if<std::string>(&value)) {
                check_plain_text(fmt("GATEWAYS.", key, ".", name), *text);
              }
            }
          }
          for (const auto& security : securities) check_security(security);
        } catch (const ValueError& e) {
          throw ValueError(fmt("Bad configuration: ", e.what()));
        }
        VelkorTraderConfig config;
        for (const auto& [key, settings] : gateways) config.GATEWAYS[key] = settings;
        config.TIME_STEP = time_step;
        config.DATA_PATH = std::move(data_path);
        config.SECURITIES = std::move(securities);
        return install(std::move(config));
      },
      "gateways"_a, "time_step"_a, "data_path"_a, "securities"_a);
  m.def("_framework_library", &framework_library);
  m.def(
      "_find_gateway",
      [](const std::string& gateway) {
        // As velkor-run finds it, anchored at the framework library instead of the program.
        const std::filesystem::path framework(framework_library());
        const auto library = find_gateway(
            gateway, gateway_places(framework.empty() ? framework : framework.parent_path()));
        const auto* description = library.description();
        return std::make_pair(library.path().string(), description != nullptr
                                                           ? std::optional(description->key)
                                                           : std::nullopt);
      },
      "gateway"_a,
      "The library file of a gateway given by file or by key, and the key it describes itself "
      "with (None when it does not).");
}

}  // namespace velkor_trader::python
