// Broker date texts (bar dates, execution times) as the gateway hands them to the
// framework's parser: any text either parses to a time or is refused with a ValueError
// quoting it; nothing else may come out, and a parsed time is re-parsed the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto first = velkor_trader::try_parsing_datetime(text);
    if (velkor_trader::try_parsing_datetime(text) != first) std::abort();  // no hidden state
  } catch (const velkor_trader::ValueError&) {
  }
  return 0;
}
