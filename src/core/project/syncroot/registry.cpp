/*
 * Provides two registries behind one interface: a shared one without keys for the system, and one
 * that answers from lists filled by hand. The latter compares keys exactly, so case and separators
 * must match those it was filled with.
 */
#include "core/project/syncroot/registry.hpp"

namespace zazuv::syncroot {

namespace {
class NoRegistry final : public Registry {
 public:
  std::optional<std::string> subkey_name(std::string_view, unsigned) const override { return std::nullopt; }
  std::optional<std::string> text_value(std::string_view, std::string_view) const override { return std::nullopt; }
};
}  // namespace

// The static is built on first use and lives until the program ends, so callers may keep the
// reference.
const Registry& system_registry() {
  static const NoRegistry none;
  return none;
}

void MemoryRegistry::add_subkey(std::string key, std::string subkey) {
  for (auto& s : subkeys_) {
    if (s.key == key) {
      s.names.push_back(std::move(subkey));
      return;
    }
  }
  subkeys_.push_back({std::move(key), {std::move(subkey)}});
}

void MemoryRegistry::set_value(std::string key, std::string name, std::string value) {
  values_.push_back({std::move(key), std::move(name), std::move(value)});
}

std::optional<std::string> MemoryRegistry::subkey_name(std::string_view key, unsigned index) const {
  for (const auto& s : subkeys_) {
    // Indexes start at 0; the first one past the end gives none, which ends an enumeration.
    if (s.key == key) return index < s.names.size() ? std::optional(s.names[index]) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> MemoryRegistry::text_value(std::string_view key, std::string_view name) const {
  for (const auto& v : values_) {
    if (v.key == key && v.name == name) return v.value;
  }
  return std::nullopt;
}

}  // namespace zazuv::syncroot
