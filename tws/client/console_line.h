// Whole console lines from the TWS layer, written with one system call under one lock,
// so lines from the loop thread and the framework's thread never interleave. The layer
// has its own writer because it must not depend on the framework library.
#pragma once

#include <string_view>

namespace tws {

void console_line(std::string_view text);

}  // namespace tws
