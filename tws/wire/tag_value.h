// A tag/value pair of the broker's option lists (algo parameters, chart options...).
// Lives with the wire codec because option lists travel as one "tag=value;" field.
#pragma once

#include <string>

namespace tws {

struct TagValue {
  std::string tag;
  std::string value;
  friend bool operator==(const TagValue&, const TagValue&) = default;
};

}  // namespace tws
