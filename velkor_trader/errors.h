// The error kinds the framework and its gateways raise, all under one base so a caller
// can catch every framework failure at once. Classes are defined in the shared library
// so that one type identity holds across a dlopen-ed gateway and the framework.
#pragma once

#include <stdexcept>
#include <string>

namespace velkor_trader {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  ~Error() override;
};

// A wait ran out.
class TimeoutError : public Error {
 public:
  using Error::Error;
  ~TimeoutError() override;
};

// A bad argument, bad input text or missing data.
class ValueError : public Error {
 public:
  using Error::Error;
  ~ValueError() override;
};

// An argument tested against a fixed list.
class AssertionError : public Error {
 public:
  using Error::Error;
  ~AssertionError() override;
};

// The broker connection failed or the broker did not confirm.
class ConnectionError : public Error {
 public:
  using Error::Error;
  ~ConnectionError() override;
};

// An operation the gateway does not offer.
class NotImplementedError : public Error {
 public:
  using Error::Error;
  ~NotImplementedError() override;
};

// A missing setting, table key, file or library symbol.
class LookupError : public Error {
 public:
  using Error::Error;
  ~LookupError() override;
};

// A missing key of a map.
class KeyError : public LookupError {
 public:
  using LookupError::LookupError;
  ~KeyError() override;
};

}  // namespace velkor_trader
