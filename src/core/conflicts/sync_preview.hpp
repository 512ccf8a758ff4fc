#pragma once
// The application's capabilities as the window asks for them: the sync flag
// and the optional texts of a sync preview.

#include <optional>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

struct SyncPreviewCopy {
  std::string pill;
  std::string off;
  std::string account;
  bool operator==(const SyncPreviewCopy&) const = default;
};

constexpr auto json_record(std::type_identity<SyncPreviewCopy>) {
  return json::record<SyncPreviewCopy>("SyncPreviewCopy", json::field("pill", &SyncPreviewCopy::pill),
                                       json::field("off", &SyncPreviewCopy::off),
                                       json::field("account", &SyncPreviewCopy::account));
}

struct SyncPreview {
  bool ready = false;
  SyncPreviewCopy en;
  SyncPreviewCopy id;
  bool operator==(const SyncPreview&) const = default;
};

constexpr auto json_record(std::type_identity<SyncPreview>) {
  return json::record<SyncPreview>("SyncPreview", json::field("ready", &SyncPreview::ready),
                                   json::field("en", &SyncPreview::en), json::field("id", &SyncPreview::id));
}

struct AppCapabilities {
  bool sync = false;
  std::optional<SyncPreview> preview;
  bool operator==(const AppCapabilities&) const = default;
};

constexpr auto json_record(std::type_identity<AppCapabilities>) {
  return json::record<AppCapabilities>("AppCapabilities", json::field("sync", &AppCapabilities::sync),
                                       json::field("preview", &AppCapabilities::preview).omit_absent());
}

// What this build offers: no sync, and so no preview.
inline AppCapabilities app_capabilities() { return AppCapabilities{}; }

}  // namespace zazuv
