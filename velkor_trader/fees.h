// The framework's fee model. Gateways only store it for the framework; the base model
// charges nothing and is one shared object, handed to every gateway not given another.
#pragma once

#include <memory>

namespace velkor_trader {

class BaseFees {
 public:
  virtual ~BaseFees();
};

// The one base fee model of the process.
std::shared_ptr<const BaseFees> base_fees();

}  // namespace velkor_trader
