#pragma once
// Lets GoogleTest show YAML values as YAML in failure messages.

#include <ostream>

#include "base/yaml/generic.hpp"
#include "base/yaml/writer.hpp"

namespace zazuv::yaml {
inline void PrintTo(const Value& v, std::ostream* os) { *os << write_flow(v); }
inline void PrintTo(const Generic& g, std::ostream* os) { *os << write_flow(to_value(g)); }
}  // namespace zazuv::yaml
