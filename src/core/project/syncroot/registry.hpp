#pragma once
// The per-user settings tree where a desktop sync client records the folders
// it keeps in step. Linux has no such tree: the system layer reports none,
// and tests fill one by hand.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::syncroot {

class Registry {
 public:
  virtual ~Registry() = default;
  // The name of the subkey at `index` under the key (enumeration order), or
  // none when there is no such index or the key cannot be opened.
  virtual std::optional<std::string> subkey_name(std::string_view key, unsigned index) const = 0;
  // A text value of a key, as stored (it may hold NUL characters).
  virtual std::optional<std::string> text_value(std::string_view key, std::string_view name) const = 0;
};

// The registry of this system: on Linux it has no keys.
const Registry& system_registry();

// A registry made by hand: keys with their ordered subkeys and text values.
class MemoryRegistry final : public Registry {
 public:
  void add_subkey(std::string key, std::string subkey);
  void set_value(std::string key, std::string name, std::string value);
  std::optional<std::string> subkey_name(std::string_view key, unsigned index) const override;
  std::optional<std::string> text_value(std::string_view key, std::string_view name) const override;

 private:
  struct Subkeys { std::string key; std::vector<std::string> names; };
  struct Value { std::string key, name, value; };
  std::vector<Subkeys> subkeys_;
  std::vector<Value> values_;
};

}  // namespace zazuv::syncroot
