// Console output of the framework and its gateways: every message is one whole line on
// standard output. Two threads print (the framework's and the broker callback thread), so
// a line is written in one locked call and flushed at once; lines never interleave.
#pragma once

#include <string_view>

namespace velkor_trader {

void console_line(std::string_view line);

}  // namespace velkor_trader
