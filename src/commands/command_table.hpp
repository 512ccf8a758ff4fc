#pragma once
// The 168 command names in their fixed order, and the registry in which
// each command area enters its handlers.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/frame.hpp"

namespace zazuv::commands {

inline constexpr std::size_t kCommandCount = 168;
inline constexpr std::string_view kPointerShow = "pointer_show";

std::span<const std::string_view> command_names();
// The position of a name in the table (exact bytes), or none.
std::optional<std::size_t> command_index(std::string_view name);

class CommandRegistry {
 public:
  CommandRegistry() : handlers_(kCommandCount, nullptr) {}
  // Enters the handler of a listed name; false for a name that is not
  // listed or is taken already.
  bool add(std::string_view name, Handler handler);
  Handler find(std::size_t index) const { return handlers_[index]; }

 private:
  std::vector<Handler> handlers_;
};

// Every area's handlers, entered once.
const CommandRegistry& registry();

}  // namespace zazuv::commands
