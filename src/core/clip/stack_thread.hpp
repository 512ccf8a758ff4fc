#pragma once
// One joined thread with a stack size of the caller's choosing, which
// std::thread cannot set.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zazuv::clip {

// Runs `work` on a new thread named `name` (cut to the 15 bytes the system
// keeps) with a stack of `stack_bytes` and joins it. The error is the
// system's text when the thread cannot be started.
std::expected<void, std::string> run_on_stack(std::string_view name, std::size_t stack_bytes,
                                              std::function<void()> work);

}  // namespace zazuv::clip
