#pragma once
// What the project store asks of the history side of the handle. The history
// itself is not opened yet: the device id is kept, the close checkpoint has
// nothing to record.

#include <string>

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::history {

void set_device(ProjectHandle& handle, std::string device);
// A checkpoint with the reason `close` when the history is open.
void close_checkpoint(ProjectHandle& handle);

}  // namespace zazuv::history
