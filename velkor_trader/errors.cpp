#include "velkor_trader/errors.h"

namespace velkor_trader {

// Out-of-line destructors anchor each class's type information in this library.
Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;
TimeoutError::~TimeoutError() = default;
ValueError::~ValueError() = default;
AssertionError::~AssertionError() = default;
ConnectionError::~ConnectionError() = default;
NotImplementedError::~NotImplementedError() = default;
LookupError::~LookupError() = default;
KeyError::~KeyError() = default;

}  // namespace velkor_trader
