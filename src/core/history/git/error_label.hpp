#pragma once
// The short label by which history warnings name a git library error: never
// the library's own message, only its class and code.

#include <string>

namespace zazuv::git {

// The class name (by the library's class number; outside 1 to 34 "None") and
// the code name (by the library's negative error code) joined by "/".
std::string error_label(int klass, int code);

}  // namespace zazuv::git
