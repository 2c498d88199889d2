// Set-up hints after a failed construction. Only the gateway knows its broker's set-up (ports,
// API settings) and which of its failures mean the broker could not be reached; it tells
// both through its description. Bad settings, an unusable cache or a bar interval get none.
#pragma once

#include <exception>

#include "velkor_trader/run/flags.h"
#include "velkor_trader/run/loading.h"

namespace velkor_trader::run {

void print_connection_hints(const Arguments& args, const Host& host,
                            const std::exception_ptr& failure);

}  // namespace velkor_trader::run
