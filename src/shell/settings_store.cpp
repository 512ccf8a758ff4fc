/*
 * Holds one JSON object in memory between reading it from a file and writing it back. Opening
 * gives a store or an error text that begins with the path. Lookups and edits then touch only the
 * memory copy, so a change reaches the disk when save is called and is lost otherwise.
 */
#include "shell/settings_store.hpp"

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/json/parse.hpp"
#include "base/json/writer.hpp"

namespace zazuv::lib {

namespace {
// Settings files are small; a huge one is not ours.
constexpr std::uint64_t kMaxSettingsBytes = 16 * 1024 * 1024;
}  // namespace

std::expected<SettingsStore, std::string> SettingsStore::open(std::filesystem::path file) {
  SettingsStore store;
  store.file_ = std::move(file);
  DiskFileAccess fs;
  auto info = fs.entry_info(store.file_);
  if (!info) return std::unexpected(fmt::format("{}: {}", store.file_.string(), info.error().text));
  // The path is already set here, so a later save of this empty store creates the file there.
  if (!*info) return store;
  auto bytes = fs.read_capped(store.file_, kMaxSettingsBytes);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", store.file_.string(), bytes.error().text));
  auto parsed = json::parse(*bytes);
  if (!parsed) return std::unexpected(fmt::format("{}: {}", store.file_.string(), parsed.error().to_string()));
  // Both set and erase treat the data as an object, so an array or a bare number at the top is
  // refused here.
  if (!parsed->is_object()) return std::unexpected(fmt::format("{}: not a JSON object", store.file_.string()));
  store.data_ = std::move(*parsed);
  return store;
}

const json::Value* SettingsStore::get(std::string_view key) const { return data_.find(key); }

void SettingsStore::set(std::string_view key, json::Value value) {
  auto& members = data_.as_object();
  for (auto& m : members) {
    // Overwriting in place keeps the member's position, and add runs only when no member has the
    // key.
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  data_.add(std::string(key), std::move(value));
}

bool SettingsStore::erase(std::string_view key) {
  auto& members = data_.as_object();
  const auto before = members.size();
  // This drops duplicates of the key too; the change in size tells whether one was there.
  std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
  return members.size() != before;
}

std::optional<std::string> SettingsStore::save() const {
  DiskFileAccess fs;
  // The folder has to exist before the file can be written into it.
  if (auto made = fs.create_dir_all(file_.parent_path()); !made) {
    return fmt::format("{}: {}", file_.parent_path().string(), made.error().text);
  }
  json::Writer w(json::Layout::Indented);
  w.value(data_);
  if (auto written = fs.write_atomic(file_, w.take()); !written) return written.error().message();
  return std::nullopt;
}

}  // namespace zazuv::lib
