/*
 * Finds the synchronised folder that holds a path by trying clues in a fixed order: marker files,
 * cloud layouts under the home folder, OneDrive folders, then Windows drive and profile layouts.
 * The first clue that fits decides the root. Configured folders are compared by whole components
 * after normalising. The known roots are one list for the whole process, guarded by a mutex;
 * detect reads that list, whereas find_sync_root uses the roots its caller passes.
 */
#include "core/project/syncroot/syncroot.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <shared_mutex>

#include "base/error.hpp"
#include "base/unicode.hpp"

namespace zazuv::syncroot {

namespace {

constexpr std::array<std::string_view, 8> kMarkers = {
    ".dropbox", ".dropbox.cache", ".stfolder", ".tmp.drivedownload", ".tmp.driveupload",
    ".shortcut-targets-by-id", ".owncloudsync.log", ".csync_journal.db"};
constexpr std::array<std::string_view, 3> kOneDriveVars = {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"};
// Entries here and in kProfileClouds must be lower case, because the path's pieces are lowered
// before the comparison.
constexpr std::array<std::string_view, 3> kDriveTops = {"my drive", "shared drives", "other computers"};
constexpr std::array<std::string_view, 5> kProfileClouds = {"my drive", "google drive", "iclouddrive",
                                                             "icloud drive", "box"};
constexpr std::string_view kMountPoints = "Software\\SyncEngines\\Providers\\OneDrive";
constexpr std::string_view kAccounts = "Software\\Microsoft\\OneDrive\\Accounts";
// Bounds the enumeration even if a registry never reports an end.
constexpr unsigned kMaxSubkeys = 1024;
constexpr std::size_t kNameBuffer = 256;  // characters, the terminating NUL included

std::shared_mutex roots_mutex;
std::vector<std::string> roots_list;


std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// In the Windows form "C:\Users\me\OneDrive\" becomes "c:/users/me/onedrive". A lone "/" becomes
// empty text in either form.
std::string normalise(std::string_view path, bool windows) {
  std::string out(path);
  if (windows) {
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    out = unicode::to_lower(out);  // case is ignored in the Windows form
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The path's components: a leading root marker, then the non-empty pieces.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  std::size_t start = 0;
  // A trailing '/' leaves start equal to the size; substr accepts that and gives an empty piece,
  // which is dropped.
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    std::string_view piece = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "/a//./b" gives "/", "a" and "b", while ".." is kept as an ordinary piece and not resolved.
    if (!piece.empty() && piece != ".") out.push_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Comparing whole pieces keeps "/home/me/OneDrive2" out of the root "/home/me/OneDrive", which a
// plain text prefix would let through.
bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& base) {
  if (base.size() > path.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (path[i] != base[i]) return false;
  }
  return true;
}

void read_source(const Registry& reg, std::string_view key, std::string_view value_name,
                 std::vector<std::string>& out) {
  for (unsigned i = 0; i < kMaxSubkeys; ++i) {
    auto name = reg.subkey_name(key, i);
    if (!name) break;
    // A size of 255 leaves room for the NUL, 256 does not. Such a name is skipped and the
    // enumeration goes on.
    if (name->size() >= kNameBuffer) continue;  // does not fit the name buffer
    auto value = reg.text_value(fmt::format("{}\\{}", key, *name), value_name);
    if (!value) continue;
    // Without a NUL, find gives npos and substr keeps the whole value.
    out.push_back(value->substr(0, value->find('\0')));
  }
}

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto x : list) {
    if (s == x) return true;
  }
  return false;
}

std::vector<std::string> split_pieces(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it must be cleared before the next piece
      // is collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join_backslash(const std::vector<std::string>& pieces, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '\\';
    out += pieces[i];
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void set_known_roots(std::vector<std::string> roots) {
  std::unique_lock lock(roots_mutex);
  roots_list = std::move(roots);
}

std::vector<std::string> known_roots() {
  std::shared_lock lock(roots_mutex);
  return roots_list;
}

void load_onedrive_roots(const Registry& registry) {
  // Both sources are gathered in a local list first, so the lock is not held during registry reads
  // and readers see either the old list or the new one whole.
  std::vector<std::string> roots;
  read_source(registry, kMountPoints, "MountPoint", roots);
  read_source(registry, kAccounts, "UserFolder", roots);
  if (!roots.empty()) util::warn(fmt::format("OneDrive folders from the registry: {}", roots.size()));
  set_known_roots(std::move(roots));
}

std::optional<std::string> match_path(std::string_view path, const EnvLookup& env,
                                      const std::vector<std::string>& roots, bool windows) {
  const std::string norm_path = normalise(path, windows);
  // The pieces are views into norm_path, which must therefore outlive them; the same holds for
  // parts and norm below.
  const auto path_parts = components(norm_path);
  std::vector<std::string> candidates;
  for (auto var : kOneDriveVars) {
    // The lookup may be an empty function, and calling one would throw.
    if (auto v = env ? env(var) : std::nullopt) candidates.push_back(*v);
  }
  candidates.insert(candidates.end(), roots.begin(), roots.end());
  for (const std::string& candidate : candidates) {
    const std::string_view trimmed = trim(candidate);
    if (trimmed.empty()) continue;
    const std::string norm = normalise(trimmed, windows);
    const auto parts = components(norm);
    if (parts.size() < 2) continue;  // a bare drive or "/" never matches
    if (starts_with_components(path_parts, parts)) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> detect(std::string_view path, const EnvLookup& env, bool windows) {
  return match_path(path, env, known_roots(), windows);
}

std::optional<std::filesystem::path> library_cloud_root(const std::filesystem::path& path,
                                                        const std::optional<std::filesystem::path>& home) {
  if (!home) return std::nullopt;
  for (const char* sub : {"Mobile Documents", "CloudStorage"}) {
    const std::filesystem::path base = *home / "Library" / sub;
    auto p = path.begin();
    auto b = base.begin();
    for (; b != base.end() && p != path.end(); ++b, ++p) {
      if (*b != *p) break;
    }
    // Here p stands at the first component below base, which names the root. With home
    // "/Users/me", the path "/Users/me/Library/CloudStorage/Box/novel" gives the folder ending in
    // "CloudStorage/Box"; base itself gives none.
    if (b != base.end() || p == path.end()) continue;
    if (p->empty()) continue;  // a trailing separator is no component
    return base / *p;
  }
  return std::nullopt;
}

std::optional<std::string> windows_cloud_root(std::string_view path, const std::optional<std::string>& profile) {
  const std::vector<std::string> pieces = split_pieces(path);
  std::vector<std::string> lower;
  for (const auto& p : pieces) lower.push_back(unicode::to_lower(p));
  // "G:\My Drive\novel" matches at this point and gives "G:\My Drive", with no profile needed.
  if (pieces.size() >= 2 && pieces[0].size() == 2 && pieces[0][1] == ':' && is_ascii_letter(pieces[0][0]) &&
      is_one_of(lower[1], kDriveTops)) {
    return join_backslash(pieces, 2);
  }
  if (!profile) return std::nullopt;
  std::vector<std::string> prof;
  for (const auto& p : split_pieces(*profile)) prof.push_back(unicode::to_lower(p));
  const std::size_t n = prof.size();
  // The path needs at least one piece below the profile, which also keeps lower[n] within range.
  if (n < 2 || pieces.size() <= n) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (lower[i] != prof[i]) return std::nullopt;
  }
  if (!is_one_of(lower[n], kProfileClouds)) return std::nullopt;
  // Built from the pieces as written, not the lowered ones: profile "C:\Users\me" has n = 3, so
  // "C:/Users/me/Box/novel" gives "C:\Users\me\Box".
  return join_backslash(pieces, n + 1);
}

std::optional<std::filesystem::path> find_sync_root(const FileAccess& fa, const std::filesystem::path& path,
                                                    const EnvLookup& env,
                                                    const std::vector<std::string>& roots, bool windows) {
  // The climb starts at the path itself, so the nearest marked folder wins. An entry that cannot
  // be looked up counts as no marker.
  for (std::filesystem::path folder = path;; folder = folder.parent_path()) {
    for (auto marker : kMarkers) {
      auto entry = fa.entry_info(folder / marker);
      if (entry && entry->has_value()) return folder;
    }
    // A filesystem root is its own parent, so without this stop the loop would never end.
    if (!folder.has_relative_path() || folder.parent_path() == folder) break;
  }
  std::optional<std::filesystem::path> home;
  if (env) {
    if (auto h = env("HOME")) home = std::filesystem::path(*h);
  }
  if (auto r = library_cloud_root(path, home)) return r;
  if (home) {
    std::error_code ec;
    // A path reached through a symbolic link may lie in a cloud folder without showing it.
    // Resolving needs an existing path; on failure this step is passed over.
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) {
      if (auto r = library_cloud_root(canonical, home)) return r;
    }
  }
  if (auto r = match_path(path.string(), env, roots, windows)) return std::filesystem::path(*r);
  if (windows) {
    std::optional<std::string> profile = env ? env("USERPROFILE") : std::nullopt;
    if (auto r = windows_cloud_root(path.string(), profile)) return std::filesystem::path(*r);
  }
  return std::nullopt;
}

}  // namespace zazuv::syncroot
