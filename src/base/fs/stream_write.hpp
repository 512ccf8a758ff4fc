#pragma once
// Output to a pipe or terminal that several threads share: each call's
// bytes go out together and whole, by system calls of our own rather than
// through a buffered stream that another thread could flush.

#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::posix {

// Writes the parts, one after the other, to `fd`: a short write goes on where
// it stopped, an interrupted one is tried again, a descriptor that is full
// (one left non-blocking) is waited for. A reader that has gone away
// fails the write with BrokenPipe instead of raising the SIGPIPE that would
// end the process. Callers that share `fd` hold one lock around each call.
IoResult<void> write_stream(int fd, std::span<const std::string_view> parts);

}  // namespace zazuv::posix
