// The entry points the framework's loader finds: a BrokerLink from the construction
// arguments, with the real settings section and time-outs; and the gateway's description,
// with the set-up hints for a TWS that could not be reached. A host that cannot reach the
// gateway's setup (a script, a test through the loaded module) shortens a wait with the named
// option of its name in milliseconds: settle_ms=0, quote_wait_ms=100.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/connection_errors.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

using std::chrono::milliseconds;
using velkor_trader::fmt;

// The waits a named option of this name shortens, in milliseconds.
const std::pair<const char*, milliseconds brokerlink::Timeouts::*> kWaits[] = {
    {"ib_wait_ms", &brokerlink::Timeouts::ib_wait},
    {"settle_ms", &brokerlink::Timeouts::settle},
    {"quote_wait_ms", &brokerlink::Timeouts::quote_wait},
    {"permid_wait_ms", &brokerlink::Timeouts::permid_wait},
    {"orderid_scan_ms", &brokerlink::Timeouts::orderid_scan},
    {"hist_cancel_pause_ms", &brokerlink::Timeouts::hist_cancel_pause},
    {"account_wait_ms", &brokerlink::Timeouts::account_wait},
    {"connect_ms", &brokerlink::Timeouts::connect},
};

brokerlink::Timeouts timeouts_from(const velkor_trader::Options& options) {
  brokerlink::Timeouts t;
  for (const auto& [name, wait] : kWaits) {
    if (!options.contains(name)) continue;
    const auto* value = std::get_if<std::int64_t>(&options.at(name));
    if (value == nullptr || *value < 0) {
      throw velkor_trader::ValueError(velkor_trader::fmt(
          "The option ", name, " must be a whole number of milliseconds, 0 or more, got ",
          velkor_trader::to_string(options.at(name))));
    }
    t.*wait = milliseconds(*value);
  }
  return t;
}

// Every named option the gateway reads: the waits above and the bar counts.
void check_options(const velkor_trader::Options& options) {
  timeouts_from(options);
  const std::vector<std::string> waits = [] {
    std::vector<std::string> names;
    for (const auto& wait : kWaits) names.emplace_back(wait.first);
    return names;
  }();
  const std::vector<std::string> counts = {"num_of_min_bar", "max_bars"};
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& [name, value] : options.entries()) {
    if (!listed(waits, name) && !listed(counts, name)) {
      std::string known;
      for (const auto* list : {&waits, &counts}) {
        for (const auto& k : *list) known += fmt(known.empty() ? "" : ", ", k);
      }
      throw velkor_trader::ValueError(
          fmt("The IB gateway reads no option ", name, " (it reads ", known, ")"));
    }
    const auto* count = std::get_if<std::int64_t>(&value);
    if (listed(counts, name) && (count == nullptr || *count < 0)) {
      throw velkor_trader::ValueError(fmt("The option ", name,
                                          " must be a whole number, 0 or more, got ",
                                          velkor_trader::to_string(value)));
    }
  }
}

std::unique_ptr<velkor_trader::BaseGateway> make_brokerlink(
    const velkor_trader::GatewayArgs& args) {
  brokerlink::BrokerLinkSetup setup;
  setup.timeouts = timeouts_from(args.options);
  setup.stop = args.stop_requested;
  return std::make_unique<brokerlink::BrokerLink>(args.securities, args.gateway_name, args.start,
                                                  args.end, args.fees, args.options,
                                                  std::move(setup));
}

// A refused or lost connection, or no handshake: TWS was not there to talk to us.
bool is_connection_failure(const std::exception& failure) {
  return dynamic_cast<const velkor_trader::ConnectionError*>(&failure) != nullptr ||
         dynamic_cast<const brokerlink::HandshakeTimeoutError*>(&failure) != nullptr;
}

std::vector<std::string> connection_hints(const velkor_trader::Options& settings) {
  auto known = [](const auto& value) { return value ? fmt(*value) : std::string("?"); };
  return {
      fmt("is TWS or IB Gateway running and listening on ", known(settings.find_text("host")), ":",
          known(settings.find_int("port")),
          "? API ports: 7497 paper TWS, 7496 live TWS, 4002 paper IB Gateway, 4001 live IB "
          "Gateway"),
      "in TWS (Global Configuration) or IB Gateway (Configure > Settings), API > Settings: tick "
      "\"Enable ActiveX and Socket Clients\", set the socket port, and add this machine's "
      "address to the trusted IPs (127.0.0.1 when both run here)",
      fmt("clientid ", known(settings.find_int("clientid")),
          " must not be in use by another API client; untick \"Read-Only API\" to place orders"),
  };
}

const velkor_trader::GatewayDescription& brokerlink_description() {
  static const velkor_trader::GatewayDescription description{
      .key = "Ib",
      .library = "libbrokerlink.so",
      .is_connection_failure = is_connection_failure,
      .connection_hints = connection_hints,
      .check_options = check_options,
  };
  return description;
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_brokerlink)
VELKOR_TRADER_DESCRIBE_GATEWAY(brokerlink_description)
