/*
 * Sweeps one folder, without descending, for leftover installer folders and deletes those that
 * pass the name, age and type tests, going on past an entry it cannot examine or remove.
 */
#include "core/update/stale_installers.hpp"

#include <string>
#include <system_error>

namespace zazuv::update {

std::size_t remove_stale_installers(const std::filesystem::path& folder, std::string_view name,
                                    std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const std::string prefix = std::string(name) + "-";
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    if (!file.starts_with(prefix) || file.find("-updater-") == std::string::npos) continue;
    std::error_code e;
    const auto changed = fs::last_write_time(it->path(), e);
    if (e) continue;
    const auto now = fs::file_time_type::clock::now();
    // A time in the future is skipped first, as its age would be negative; with a `min_age` of
    // 600, a folder changed 599 seconds ago stays and one changed 600 seconds ago goes.
    if (changed > now || now - changed < min_age) continue;
    if (!it->is_directory(e) || it->is_symlink(e)) continue;
    if (fs::remove_all(it->path(), e) != static_cast<std::uintmax_t>(-1) && !e) ++removed;
  }
  return removed;
}

}  // namespace zazuv::update
