#pragma once
// The installation's device id, kept in the settings store "device.json"
// ("device-P.json" with profile P).

#include <string>

#include "shell/app_dirs.hpp"

namespace zazuv::lib {

// The stored id when it is valid; else a new one, stored (a failure to store
// it is warned and the new id answered anyway).
std::string device_id(const AppDirs& dirs);
// From COMPUTERNAME, else HOSTNAME, else the empty text, and four random
// characters.
std::string new_device_id();

}  // namespace zazuv::lib
