/*
 * Answers the device id from the settings store, and makes and stores a new one when the stored
 * value is missing or not valid.
 */
#include "shell/device_store.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "core/stats/device_id.hpp"
#include "shell/settings_store.hpp"

namespace zazuv::lib {

std::string new_device_id() {
  const char* name = std::getenv("COMPUTERNAME");
  if (!name) name = std::getenv("HOSTNAME");
  const std::string suffix = ids::new_free_id().substr(0, 4);
  return stats::make_device_id(name ? name : "", suffix);
}

std::string device_id(const AppDirs& dirs) {
  auto file = settings_file(dirs, "device");
  auto store = file ? SettingsStore::open(*file)
                    : std::expected<SettingsStore, std::string>(
                          std::unexpected(fmt::format("no app config folder: {}", dirs.unknown_reason)));
  if (!store) {
    util::warn(fmt::format("device store unavailable: {}", store.error()));
    // Nothing can be kept without the store, so this id lasts only as long as the caller holds it;
    // the next call makes another.
    return new_device_id();
  }
  // An id of the wrong type or form is treated like a missing one and overwritten below.
  if (const json::Value* id = store->get("id"); id && id->is_string() && stats::is_valid_device_id(id->as_string())) {
    return id->as_string();
  }
  std::string fresh = new_device_id();
  store->set("id", json::Value(fresh));
  if (auto failed = store->save()) util::warn(fmt::format("device id not saved: {}", *failed));
  return fresh;
}

}  // namespace zazuv::lib
