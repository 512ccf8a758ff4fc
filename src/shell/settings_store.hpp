#pragma once
// A key-value settings store: one JSON object in a file of the roaming
// folder, opened anew by each operation and saved explicitly.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json/value.hpp"

namespace zazuv::lib {

class SettingsStore {
 public:
  // Reads the file; a missing file is an empty store. A file that is not a
  // JSON object is an error (text), so that a save never writes over it.
  static std::expected<SettingsStore, std::string> open(std::filesystem::path file);

  const json::Value* get(std::string_view key) const;
  void set(std::string_view key, json::Value value);
  // False when the key was not there.
  bool erase(std::string_view key);
  // The whole object, and a new one in its place.
  const json::Value& data() const { return data_; }
  void replace(json::Value object) { data_ = std::move(object); }
  const std::filesystem::path& file() const { return file_; }
  // Writes the whole object atomically (temporary sibling, fsync, rename),
  // creating the folder when it is missing.
  std::optional<std::string> save() const;

 private:
  std::filesystem::path file_;
  json::Value data_ = json::Value::object();
};

}  // namespace zazuv::lib
