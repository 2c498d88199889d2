// Fuzzes twscli's request lines: arbitrary text into dispatch_request_line() with a client
// that is not connected (each request it sends ends as error 504 in the wrapper). A bad
// line may only be refused with std::invalid_argument, before anything is sent.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "tws/client/eclient.h"
#include "tws/fuzz/touching_wrapper.h"
#include "tws/tools/request_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tws::fuzz::TouchingWrapper wrapper;
  static tws::EClient client(wrapper);
  try {
    tws::tools::dispatch_request_line(client,
                                      std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
