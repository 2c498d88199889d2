// What quote_bench.py measures on the C++ side, in the same process as the Python caller:
// get_quote called from C++ on the very gateway Python loaded (through its capsule), and a
// tick blast from an in-process twssim timed until the gateway has published its last tick.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/server.h"
#include "velkor_trader/base_gateway.h"

namespace py = pybind11;
using namespace pybind11::literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

velkor_trader::BaseGateway& gateway_of(const py::capsule& capsule) {
  if (std::string(capsule.name()) != "velkor_trader.BaseGateway") {
    throw std::invalid_argument("not a velkor_trader gateway capsule");
  }
  return *capsule.get_pointer<velkor_trader::BaseGateway>();
}

// A price no stream carries: the tick after a blast, so its arrival marks the blast's end.
constexpr double kMarkerBid = 4321.5;

template <class Wanted>
void wait_for_bid(velkor_trader::BaseGateway& gateway, const velkor_trader::Security& security,
                  Wanted wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (true) {
    auto quote = gateway.quote.try_get(security);
    if (quote && wanted(quote->bid_price)) return;
    if (Clock::now() > deadline) throw std::runtime_error("the gateway never published the tick");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

class Sim {
 public:
  Sim() {
    twssim::ServerOptions options;
    server_ = std::make_unique<twssim::Server>(std::move(options));
    // Each subscription is answered once by a script (a bid and an ask, one 5-second bar),
    // so no stream but the blast runs.
    server_->add_rule(twssim::Rule::from_json(Json::parse(R"({"on": "reqMktData", "answer": false,
        "send": [{"tick_price": {"field": 1, "price": 99.5, "size": 1}},
                 {"tick_price": {"field": 2, "price": 99.6, "size": 1}}]})")));
    server_->add_rule(twssim::Rule::from_json(Json::parse(R"({"on": "reqRealTimeBars",
        "answer": false, "send": [{"realtime_bar": {"open": 1}}]})")));
    server_->start();
  }

  int port() const { return server_->port(); }

  // Blasts `frames` tick frames (each a tickPrice and its tickSize) at the gateway's quote
  // stream of `security`, then the marker tick; the seconds until the gateway published it.
  // With `cpp_poller`, a C++ thread calls get_quote meanwhile as fast as it can: the figure a
  // Python poller is to be held against.
  double blast(const py::capsule& capsule, const velkor_trader::Security& security,
               std::uint64_t frames, bool cpp_poller) {
    auto& gateway = gateway_of(capsule);
    py::gil_scoped_release release;
    std::atomic<bool> stop{false};
    std::thread poller;
    if (cpp_poller) {
      poller = std::thread([&] {
        while (!stop.load(std::memory_order_relaxed)) gateway.get_quote(security);
      });
    }
    struct Join {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Join() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } join{stop, poller};
    const int client = server_->clients().at(0);
    long req_id = -1;
    for (const auto& message : server_->recorded()) {
      if (message.value("msg", "") == "reqMktData") req_id = message.value("reqId", -1L);
    }
    if (req_id < 0) throw std::runtime_error("no reqMktData recorded");
    const auto start = Clock::now();
    server_->send(client, Json{{"blast", {{"reqIds", {req_id}}, {"count", frames}}}});
    // What is queued once a blast has begun waits for its last byte: the marker goes a moment
    // later, when the blast is surely under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server_->send(client,
                  Json{{"tick_price", {{"reqId", req_id}, {"field", 1}, {"price", kMarkerBid}}}});
    wait_for_bid(gateway, security, [](double bid) { return bid == kMarkerBid; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Back to an ordinary bid, so the next blast's marker is a change again.
    server_->send(client, Json{{"tick_price", {{"reqId", req_id}, {"field", 1}, {"price", 99.5}}}});
    wait_for_bid(gateway, security, [](double bid) { return bid != kMarkerBid; });
    return seconds;
  }

 private:
  std::unique_ptr<twssim::Server> server_;
};

// Nanoseconds per get_quote call from C++, `calls` calls in a row.
double cpp_get_quote_ns(const py::capsule& capsule, const velkor_trader::Security& security,
                        int calls) {
  auto& gateway = gateway_of(capsule);
  py::gil_scoped_release release;
  std::size_t found = 0;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) found += gateway.get_quote(security).has_value();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (found != static_cast<std::size_t>(calls)) throw std::runtime_error("a get_quote found none");
  return ns / calls;
}

}  // namespace

PYBIND11_MODULE(_velkor_bench, m) {
  py::module_::import("velkor_trader");  // the Security type this module takes
  py::class_<Sim>(m, "Sim")
      .def(py::init<>())
      .def_property_readonly("port", &Sim::port)
      .def("blast", &Sim::blast, "gateway"_a, "security"_a, "frames"_a, "cpp_poller"_a = false);
  m.def("cpp_get_quote_ns", &cpp_get_quote_ns, "gateway"_a, "security"_a, "calls"_a);
}
