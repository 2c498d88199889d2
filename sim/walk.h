// The simulator encodes and decodes every message with `walk(writer_or_reader, message,
// server_version)`: the shared binding of records to field lists, so it never spells a
// field order of its own.
#pragma once

#include "tws/fields/walk.h"

namespace twssim {

namespace tf = tws::fields;
using tws::fields::walk;

}  // namespace twssim
