// Errors of the wire layer. A DecodeError fails only the message that holds the bad
// field; a FramingError means the byte stream itself is broken and the connection ends.
#pragma once

#include <stdexcept>
#include <string>

namespace tws::wire {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FramingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tws::wire
