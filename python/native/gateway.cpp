// A loaded gateway for Python. Every call that can wait runs with the GIL released, so other
// Python threads run meanwhile; calls on one gateway run one at a time, as the framework's
// one thread would make them. The gateway's callback thread never touches Python: it fills
// the gateway's tables and live records in C++, which Python reads under their own locks.
// close() and garbage collection both close and join; a call after close() is a
// ConnectionError naming the call, never a touch of a closed gateway. A library that built a
// gateway here stays loaded until the process ends: the records it handed out (orders,
// balances, positions) are freed by its code, and a script may keep them past the gateway.
#include <dlfcn.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/native/bindings.h"
#include "python/native/casters.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/gateway_loader.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace velkor_trader::python {
namespace {

// True once the interpreter is shutting down. The public function exists from Python 3.13 on,
// which is 0x030D0000 in PY_VERSION_HEX; older versions offer the same test under an underscored
// name.
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Owns one loaded gateway and puts the calls made through it in order. mutex_ admits one operation
// at a time, and closed_ tells later ones that the gateway is shut. The loaded gateway itself
// stays in memory after close() and goes in the destructor, so its name, securities and maps can
// still be read in between. Python objects and map views share ownership through shared_ptr, and
// the last of them to go runs the destructor.
class Gateway {
 public:
  explicit Gateway(LoadedGateway loaded) : loaded_(std::move(loaded)) {}
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Garbage collection: closes if nobody did (its errors have no one to go to), then
  // destroys the gateway, which joins its thread, and lets go of its library. The GIL is
  // let go meanwhile, unless the interpreter is shutting down and no other thread may run.
  ~Gateway() {
    // Shared by both branches below, which differ only in whether the GIL is released around it.
    auto shut = [this] {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        // An exception leaving a destructor would end the process, so a failing close is swallowed
        // and the gateway is destroyed all the same.
        try {
          loaded_->close();
        } catch (...) {
        }
        closed_ = true;
      }
      // Destroying the gateway here, rather than in the implicit member clean-up, makes the join
      // happen while the GIL is still released.
      loaded_.reset();
    };
    // The last owner may let go on a thread that does not hold the GIL, and then there is nothing
    // to release. During shutdown the GIL must not be given up either, because a thread that asks
    // for it back may never get it.
    if (finalizing() || !PyGILState_Check()) {
      shut();
    } else {
      py::gil_scoped_release release;
      shut();
    }
  }

  // Runs `operation` on the gateway with the GIL released and the gateway to itself.
  template <class Operation>
  auto call(const char* name, Operation&& operation) {
    // The GIL goes first and the mutex second. A thread that waited for the mutex with the GIL in
    // hand would block the mutex's owner, which needs the GIL to return to Python, and both would
    // hang. On the way out the locals are undone in reverse: the mutex is unlocked, then the GIL
    // is taken back. The operation therefore must not touch Python objects; its result is a C++
    // value, which pybind11 converts afterwards.
    py::gil_scoped_release release;
    std::lock_guard lock(mutex_);
    // Tested under the lock, so that a close() on another thread cannot slip in between this test
    // and the operation.
    check_open(name);
    return operation(*loaded_);
  }

  void close() {
    // The same order as in call(). A close() that arrives during a long operation waits for it to
    // end, and calls queued behind the close then find closed_ set and throw.
    py::gil_scoped_release release;
    std::lock_guard lock(mutex_);
    if (closed_) return;
    loaded_->close();  // a failed close leaves the gateway open: close() may be tried again
    closed_ = true;
  }

  // Reads the atomic without taking mutex_, so asking whether the gateway is closed does not wait
  // behind a running call.
  bool closed() const { return closed_; }
  // Takes no lock and makes no check for closing. The bindings use it for what is fixed at
  // construction and for the addresses of the maps, while operations on the broker go through
  // call().
  BaseGateway& base() const { return *loaded_; }

 private:
  void check_open(const char* name) const {
    if (closed_) {
      // The name is still readable because close() keeps the loaded gateway. For a gateway named X
      // and the call subscribe, the text reads "Gateway X is closed: subscribe() cannot be called
      // after close()".
      throw ConnectionError(fmt("Gateway ", loaded_->gateway_name, " is closed: ", name,
                                "() cannot be called after close()"));
    }
  }

  std::mutex mutex_;
  std::atomic<bool> closed_{false};
  LoadedGateway loaded_;
};

// One of the gateway's hand-over maps (the framework's BlockingDict): read while the
// callback thread fills it. It keeps the gateway alive, and stays readable after close().
template <class K, class V>
struct MapView {
  // The map below is a member of this owner's gateway, so the pointer is good just as long as this
  // reference is held. In return, a view kept by Python puts off the gateway's destruction, even
  // after the Gateway object itself has been dropped.
  std::shared_ptr<Gateway> owner;
  const BlockingDict<K, V>* map;
};

// Registers one Python class for one pair of key and value types. The methods hand out values
// taken from the map at that moment, not references into it, since the callback thread may change
// an entry right after the read.
template <class K, class V>
void bind_map(py::module_& m, const char* name) {
  using View = MapView<K, V>;
  py::class_<View>(m, name, "A gateway's waiting map (the framework's BlockingDict), read-only.")
      .def(
          "get",
          [](const View& v, const K& key, double timeout, py::object default_item) -> py::object {
            // Declared outside the block because it is filled without the GIL but turned into a
            // Python object only after the GIL is back.
            std::optional<V> value;
            {
              py::gil_scoped_release release;
              // A negative timeout counts as zero, so -1 looks once and does not wait.
              value = v.map->get(key, std::chrono::duration<double>(std::max(timeout, 0.0)));
            }
            return value ? py::cast(std::move(*value)) : default_item;
          },
          "key"_a, "timeout"_a = 0.0, "default_item"_a = py::none(),
          "The value once the key is present, waiting up to timeout seconds; else "
          "default_item.")
      .def("__getitem__",
           [](const View& v, const K& key) {
             // One look-up both tests and fetches. Asking contains() first would leave a gap in
             // which the entry could change.
             auto value = v.map->try_get(key);
             if (!value) throw py::key_error(py::repr(py::cast(key)));
             return std::move(*value);
           })
      .def("__contains__", [](const View& v, const K& key) { return v.map->contains(key); })
      .def("__len__", [](const View& v) { return v.map->size(); })
      .def("keys", [](const View& v) { return v.map->keys(); })
      .def("__iter__", [](const View& v) { return py::iter(py::cast(v.map->keys())); })
      .def("values",
           [](const View& v) {
             std::vector<V> values;
             // The keys are copied first and each value is then looked up by itself. A key that
             // has gone in the meantime is skipped, so the list may be shorter than the key list,
             // and its values need not all date from the same instant.
             for (const auto& key : v.map->keys()) {
               if (auto value = v.map->try_get(key)) values.push_back(std::move(*value));
             }
             return values;
           })
      .def("items", [](const View& v) {
        std::vector<std::pair<K, V>> items;
        // Works as values() does, but keeps each key beside the value found for it, so the pairs
        // stay matched even when an entry is skipped.
        for (const auto& key : v.map->keys()) {
          if (auto value = v.map->try_get(key)) items.emplace_back(key, std::move(*value));
        }
        return items;
      });
}

// A Python method for one BaseGateway operation: its arguments converted, then the operation
// run through Gateway::call under the method's name (closed check, lock, GIL released).
template <class Method>
struct Call;
template <class R, class... A>
struct Call<R (BaseGateway::*)(A...)> {
  template <class Method>
  static auto through(const char* name, Method method) {
    return [name, method](Gateway& g, A... args) {
      return g.call(name,
                    [&](BaseGateway& b) -> R { return (b.*method)(std::forward<A>(args)...); });
    };
  }
};
template <class R, class... A>
struct Call<R (BaseGateway::*)(A...) const> : Call<R (BaseGateway::*)(A...)> {};

template <class Class, class Method, class... Extra>
void def_call(Class& c, const char* name, Method method, const Extra&... extra) {
  c.def(name, Call<Method>::through(name, method), extra...);
}

std::shared_ptr<Gateway> load(const std::string& library, std::vector<Security> securities,
                              std::string gateway_name, Options options,
                              std::optional<DateTime> start, std::optional<DateTime> end) {
  GatewayArgs args;
  args.securities = std::move(securities);
  args.gateway_name = std::move(gateway_name);
  args.options = std::move(options);
  args.start = start;
  args.end = end;
  LoadedGateway loaded;
  {
    py::gil_scoped_release release;  // construction waits for the broker
    const auto opened = GatewayLibrary::open(library);
    // A misspelt option would be ignored: the gateway names it before connecting.
    if (const auto* description = opened.description();
        description != nullptr && description->check_options != nullptr) {
      description->check_options(args.options);
    }
    loaded = opened.create(args);
  }
  // A live record's shared state is released through code of the library that made it,
  // whenever Python drops the record: after close(), after the gateway, at interpreter exit
  // in any order. So the library is never unloaded (this only marks it; it is loaded).
  dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  return std::make_shared<Gateway>(std::move(loaded));
}

}  // namespace

void bind_gateway(py::module_& m) {
  bind_map<Security, Quote>(m, "QuoteDict");
  bind_map<Security, OrderBook>(m, "OrderBookDict");
  bind_map<std::string, Live<Order>>(m, "OrderDict");
  bind_map<std::string, Deal>(m, "DealDict");

  m.def("_load_gateway", &load, "library"_a, "securities"_a, "gateway_name"_a, "options"_a,
        "start"_a = py::none(), "end"_a = py::none());

  using G = std::shared_ptr<Gateway>;
  py::class_<Gateway, G> gateway(m, "Gateway",
                                 "A gateway loaded from its library, driven through "
                                 "the framework's BaseGateway.");
  gateway
      .def("close", &Gateway::close,
           "Unsubscribes, disconnects and joins the gateway's thread; a second call does "
           "nothing.")
      .def_property_readonly("closed", &Gateway::closed)
      .def("__enter__", [](const G& g) { return g; })
      .def("__exit__", [](Gateway& g, py::args) { g.close(); })
      .def("__repr__",
           [](const Gateway& g) {
             return fmt("<Gateway ", g.base().gateway_name, ", ", g.base().securities.size(),
                        " securities", g.closed() ? ", closed>" : ">");
           })
      // What the framework gave it; fixed at construction.
      .def_property_readonly("securities", [](const Gateway& g) { return g.base().securities; })
      .def_property_readonly("gateway_name", [](const Gateway& g) { return g.base().gateway_name; })
      .def_property_readonly("options", [](const Gateway& g) { return g.base().options; })
      .def_property_readonly("trade_mode",
                             [](Gateway& g) {
                               return g.call("trade_mode",
                                             [](BaseGateway& b) { return b._trade_mode; });
                             })
      // The hand-over maps.
      .def_property_readonly("quote",
                             [](const G& g) {
                               return MapView<Security, Quote>{g, &g->base().quote};
                             })
      .def_property_readonly("orderbook",
                             [](const G& g) {
                               return MapView<Security, OrderBook>{g, &g->base().orderbook};
                             })
      .def_property_readonly("orders",
                             [](const G& g) {
                               return MapView<std::string, Live<Order>>{g, &g->base().orders};
                             })
      .def_property_readonly("deals", [](const G& g) {
        return MapView<std::string, Deal>{g, &g->base().deals};
      });
  // Connection and mode.
  def_call(gateway, "connect_quote", &BaseGateway::connect_quote);
  def_call(gateway, "connect_trade", &BaseGateway::connect_trade);
  def_call(gateway, "set_trade_mode", &BaseGateway::set_trade_mode, "trade_mode"_a);
  def_call(gateway, "market_datetime", &BaseGateway::market_datetime);
  // Subscription.
  def_call(gateway, "subscribe", &BaseGateway::subscribe);
  def_call(gateway, "unsubscribe", &BaseGateway::unsubscribe);
  gateway.def(
      "get_security",
      [](Gateway& g, const std::string& code) {
        return g.call("get_security", [&](BaseGateway& b) { return b.get_security(code); });
      },
      "code"_a);
  // Market data.
  def_call(gateway, "get_quote", &BaseGateway::get_quote, "security"_a);
  def_call(gateway, "get_orderbook", &BaseGateway::get_orderbook, "security"_a);
  def_call(gateway, "get_recent_bars", &BaseGateway::get_recent_bars, "security"_a,
           "bar_interval"_a = py::none());
  def_call(gateway, "get_recent_bar", &BaseGateway::get_recent_bar, "security"_a,
           "bar_interval"_a = py::none());
  gateway.def(
      "get_recent_data",
      [](Gateway& g, const Security& security, std::optional<Options> options, py::kwargs named) {
        Options all = options.value_or(Options{});
        const Options keywords = options_from_python(named);
        for (const auto& [name, value] : keywords.entries()) {
          all.set(name, value);
        }
        return g.call("get_recent_data",
                      [&](BaseGateway& b) { return b.get_recent_data(security, all); });
      },
      "security"_a, "options"_a = py::none(),
      "The recent data of named fields (options dfield=..., or an options dict): a Bar, a "
      "CapitalDistribution, or a dict from field name to either.");
  def_call(gateway, "get_recent_capital_distribution",
           &BaseGateway::get_recent_capital_distribution, "security"_a);
  def_call(gateway, "req_historical_bars", &BaseGateway::req_historical_bars, "security"_a,
           "periods"_a, "freq"_a, "cur_datetime"_a, "trading_sessions"_a = py::none(),
           "mode"_a = "direct");
  // Trading: the order object itself is the live record the gateway updates.
  def_call(gateway, "place_order", &BaseGateway::place_order, "order"_a,
           "Places the order and returns its order id; the order object then shows the "
           "broker's status and fill reports as they come.");
  def_call(gateway, "cancel_order", &BaseGateway::cancel_order, "orderid"_a);
  // Account.
  def_call(gateway, "get_broker_balance", &BaseGateway::get_broker_balance);
  def_call(gateway, "get_all_broker_positions", &BaseGateway::get_all_broker_positions);
  def_call(gateway, "get_broker_position", &BaseGateway::get_broker_position, "security"_a,
           "direction"_a);
  // For a C++ extension that drives the same gateway (a benchmark, a strategy in C++):
  // the BaseGateway behind this object, valid while the object lives.
  gateway.def("_capsule", [](const G& g) {
    return py::capsule(static_cast<void*>(&g->base()), "velkor_trader.BaseGateway");
  });
}

}  // namespace velkor_trader::python
