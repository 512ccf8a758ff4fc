#pragma once
// The settings read afresh (built-in values, then the test file where the
// build has that hook); service_settings() keeps the first reading.

#include "core/net/service_settings.hpp"

namespace zazuv::net {

ServiceSettings read_service_settings();

}  // namespace zazuv::net
