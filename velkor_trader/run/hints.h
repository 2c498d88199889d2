// Set-up hints after a failed construction. Only the gateway knows its broker's set-up (ports,
// API settings) and which of its failures mean the broker could not be reached; it tells
// both through its description. Bad settings, an unusable cache or a bar interval get none.
#pragma once

#include <exception>
#include <string_view>

#include "velkor_trader/run/flags.h"
#include "velkor_trader/run/loading.h"

namespace velkor_trader::run {

void print_connection_hints(const Arguments& args, const Host& host,
                            const std::exception_ptr& failure);

// The gateway built for args; when its construction fails, `failure` followed by the cause on
// one line, then the hints, and an empty gateway.
LoadedGateway construct_or_hint(const Arguments& args, const Host& host, std::string_view failure);

}  // namespace velkor_trader::run
