#pragma once
// The process-wide TLS provider that adds the hybrid key-exchange group.

#include <string_view>

namespace zazuv::net {

// Installs the provider once per process (safe from several threads at
// once). Gives whether the hybrid group is available; when building the
// provider failed, one warning is written and transfers offer the TLS
// layer's default groups.
bool install_crypto_provider();

// The groups every HTTPS transfer offers, or empty for the defaults (when
// the provider is not installed).
std::string_view offered_groups();

}  // namespace zazuv::net
