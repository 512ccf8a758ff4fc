#pragma once
// Hands an address or a file to the desktop: `xdg-open TARGET`, found on
// PATH (so a test can put its own opener first), started and not waited for.

#include <expected>
#include <string_view>

#include "base/io_error.hpp"

namespace zazuv::lib {

// Starts the opener with `target` as its one argument. The error of the
// start itself (no xdg-open on PATH, no process left); what the opener does
// afterwards is its own business.
std::expected<void, IoError> open_in_browser(std::string_view target);

}  // namespace zazuv::lib
