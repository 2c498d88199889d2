/*
 * Reports a failed gateway construction and adds set-up hints when the failure means the broker
 * could not be reached. construct_or_hint catches the failure and passes it to
 * print_connection_hints, which asks the gateway's description whether hints apply and builds them
 * from its configured settings.
 */
#include "velkor_trader/run/hints.h"

#include "velkor_trader/errors.h"
#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

bool is_connection_failure(const GatewayDescription* description,
                           const std::exception_ptr& failure) {
  // Rethrown to get its type back; failure must not be null. The gateway's own test, where it has
  // one, has the last word, even over a ConnectionError. Anything not derived from std::exception
  // counts as no connection failure.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (description != nullptr && description->is_connection_failure != nullptr) {
      return description->is_connection_failure(e);
    }
    return dynamic_cast<const ConnectionError*>(&e) != nullptr;
  } catch (...) {
  }
  return false;
}

// The gateway's own section, or the one section there is when its name differs.
Options settings_of(const Arguments& args, const Host& host) {
  // With --name the name may match no section, so the library's key is tried next. With no section
  // or several left to choose from, the settings are empty.
  if (auto own = host.config.gateway(gateway_name(args, host))) return *own;
  if (const auto* description = host.library.description()) {
    if (auto own = host.config.gateway(description->key)) return *own;
  }
  return host.config.GATEWAYS.size() == 1 ? host.config.GATEWAYS.begin()->second : Options{};
}

}  // namespace

void print_connection_hints(const Arguments& args, const Host& host,
                            const std::exception_ptr& failure) {
  const auto* description = host.library.description();
  if (!is_connection_failure(description, failure)) return;
  if (description == nullptr || description->connection_hints == nullptr) return;
  for (const auto& line : description->connection_hints(settings_of(args, host))) {
    say("hint: " + line);
  }
}

LoadedGateway construct_or_hint(const Arguments& args, const Host& host, std::string_view failure) {
  try {
    // Callers have to test the result, which is empty after a failure.
    return construct(args, host);
  } catch (...) {
    say(fmt(failure, describe_current_exception()));
    print_connection_hints(args, host, std::current_exception());
    return {};
  }
}

}  // namespace velkor_trader::run
