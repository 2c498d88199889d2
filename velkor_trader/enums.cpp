/*
 * Builds the ValueError for parse_enum's failed lookups in one place, outside the header's
 * templates.
 */
#include "velkor_trader/enums.h"

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {

void throw_unknown_name(std::string_view kind, std::string_view text) {
  throw ValueError(fmt("Unknown ", kind, " '", text, "'"));
}

}  // namespace velkor_trader
