#pragma once
// The JSON form of the error record a failed command returns:
// {"kind":"not_found","message":"..."}, kind first.

#include <type_traits>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace zazuv {

constexpr auto json_enum(std::type_identity<IpcErrorKind>) {
  return json::enumeration<IpcErrorKind>("IpcErrorKind", "no_project", "not_a_project", "not_found",
                                         "already_exists", "invalid", "busy", "format", "io",
                                         "not_implemented", "conflict", "internal");
}

constexpr auto json_record(std::type_identity<IpcError>) {
  return json::record<IpcError>("IpcError", json::field("kind", &IpcError::kind),
                                json::field("message", &IpcError::message));
}

}  // namespace zazuv
