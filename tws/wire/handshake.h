// The two texts of the connection greeting: "API\0" followed by a length-prefixed
// version range ("v100..193"), to which the server answers with an ordinary frame that
// holds its version and connection time.
#pragma once

#include <string>
#include <string_view>

namespace tws::wire {

inline constexpr std::string_view kApiPrefix{"API\0", 4};

// "API\0" + 4-byte big-endian length + "v{min}..{max}" (no NUL after the range).
std::string handshake_greeting(int min_version, int max_version);

// Parses "v100..193" (or "v176") from a greeting's range text; false when malformed.
bool parse_version_range(std::string_view text, int& min_version, int& max_version);

}  // namespace tws::wire
