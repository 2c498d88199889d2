// Turns one input line of twscli into the EClient request it names. Arguments carry the
// API's names; optional ones take the API's usual defaults; an unknown request, a missing or
// mistyped argument, or an argument the request does not have is refused before anything is
// sent, so a typo never reaches TWS as a different request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tws/client/eclient.h"

namespace tws::tools {

// Parses `line` and sends its request through `client`. Throws std::invalid_argument (bad
// JSON included) with a message for the user.
void dispatch_request_line(EClient& client, std::string_view line);

// The request names twscli understands, in the order --help lists them.
std::vector<std::string> request_names();

}  // namespace tws::tools
