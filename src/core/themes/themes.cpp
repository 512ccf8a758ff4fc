/*
 * Serves a folder of theme files: lists them with their text, stores a chosen file there and moves
 * a file out into a subfolder. Disk access goes through the FileAccess passed in, and no state is
 * kept between calls. Import and removal test the path or name, the kind of entry and, for import,
 * the size and encoding before they change the folder. A bad file found while listing is marked in
 * its own entry, whereas import and removal fail as a whole. Removal ends with a new listing, so
 * the caller sees the folder as it now stands.
 */
#include "core/themes/themes.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace zazuv::themes {
namespace {

// Clamps instead of wrapping: 4,294,967,296 gives 4,294,967,295, where a bare cast would give 0.
std::uint32_t saturated(std::uint64_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

ThemeFile read_entry(const FileAccess& files, const std::filesystem::path& folder, const DirEntry& e) {
  ThemeFile t;
  t.file = e.name;
  t.bytes = saturated(e.size);
  // The listed size spares reading a file that is plainly too big. It may be out of date by the
  // time of the read, so the bytes that come back are measured again.
  if (e.size > kMaxThemeBytes) {
    t.error = ThemeFileError::too_large;
    return t;
  }
  auto bytes = files.read_capped(folder / e.name, kMaxThemeBytes);
  if (!bytes) t.error = ThemeFileError::unreadable;
  else if (bytes->size() > kMaxThemeBytes) t.error = ThemeFileError::too_large;
  else if (!unicode::is_valid_utf8(*bytes)) t.error = ThemeFileError::not_utf8;
  else t.text = decode_text(*bytes);
  return t;
}

std::string trim_dashes(std::string s) {
  auto b = s.find_first_not_of('-');
  // A string of dashes alone gives an empty one, which file_name_for then turns into "theme".
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of('-');
  return s.substr(b, e - b + 1);
}

}  // namespace

CoreError refusal(ThemeRefusal r) {
  switch (r) {
    case ThemeRefusal::not_absolute: return CoreError::Invalid("the theme file's path must be absolute");
    case ThemeRefusal::not_file: return CoreError::Invalid("not a file");
    case ThemeRefusal::not_json_ext: return CoreError::Invalid("a theme file's name must end in .json");
    case ThemeRefusal::too_large: return CoreError::Invalid("a theme file can be at most 65,536 bytes");
    case ThemeRefusal::not_utf8: return CoreError::Invalid("a theme file must be UTF-8 text");
    case ThemeRefusal::bad_file: break;
  }
  return CoreError::Invalid("not a file of the themes folder");
}

bool has_json_ext(std::string_view name) {
  // A bare ".json" is refused too: at least one character must stand before the extension.
  if (name.size() <= 5) return false;
  auto ext = name.substr(name.size() - 5);
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == ".json";
}

// list and remove_theme share this test, so a name that the listing leaves out for its form cannot
// be removed either.
bool is_theme_name(std::string_view name) { return !name.starts_with('.') && has_json_ext(name); }

std::string decode_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

std::string file_name_for(std::string_view name) {
  // Dropped before the loop, which would otherwise leave "-json" at the end of the stem.
  if (has_json_ext(name)) name.remove_suffix(5);
  std::string out;
  // NFKD splits "é" into "e" and a combining accent. The accent lies above 0x7F and is skipped
  // without leaving a dash, so "Café" gives "cafe".
  for (char32_t c : unicode::to_utf32(unicode::nfkd(name))) {
    if (c > 0x7F) continue;
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    // A run of other characters leaves a single dash: "Dark Café (2)" is "dark-cafe-2-" at the end
    // of the loop, before the trim.
    if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) out += a;
    else if (out.empty() || out.back() != '-') out += '-';
  }
  out = trim_dashes(std::move(out));
  // The cut can fall just after a dash, hence the second trim; the stem may then be shorter than
  // the limit.
  if (out.size() > kMaxStemChars) out = trim_dashes(out.substr(0, kMaxStemChars));
  if (out.empty()) out = "theme";
  return out + ".json";
}

Result<ThemesListing> list(const FileAccess& files, const std::filesystem::path& folder) {
  ThemesListing listing;
  listing.dir = folder.string();
  auto entries = files.list_dir(folder);
  if (!entries) {
    // A folder that does not exist yet is an empty listing, not a failure; import_theme creates it
    // when first needed.
    if (entries.error().kind == IoKind::NotFound) return listing;
    return fail(error::io_at_path(folder.string(), entries.error()));
  }
  std::vector<DirEntry> kept;
  for (auto& e : *entries) {
    if (!e.is_file || !is_theme_name(e.name)) continue;
    auto link = files.is_link(folder / e.name);
    // Links are left out, and so is an entry whose link state cannot be read.
    if (!link || *link) continue;
    kept.push_back(std::move(e));
  }
  std::vector<std::pair<std::string, DirEntry>> keyed;
  // The lower-cased key is made once per file, not in each comparison. std::move is only a cast
  // here: the entry is moved when the pair is built, after to_lower has read its name.
  for (auto& e : kept) keyed.emplace_back(unicode::to_lower(e.name), std::move(e));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Names that differ only in case tie on the key, so the exact name decides: "A.json" comes
    // before "a.json".
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  if (keyed.size() > kMaxListed) {
    util::warn(fmt::format("themes: {} files in {}; only the first {} are listed", keyed.size(), folder.string(),
                           kMaxListed));
    // Cut before the loop below, so files past the limit are never read.
    keyed.resize(kMaxListed);
  }
  for (const auto& [k, e] : keyed) listing.files.push_back(read_entry(files, folder, e));
  return listing;
}

Result<void> move_to_removed(const FileAccess& files, const std::filesystem::path& folder, std::string_view name) {
  const auto removed = folder / kRemovedFolder;
  if (auto d = files.create_dir_all(removed); !d) return fail(error::io_at_path(removed.string(), d.error()));
  return files.rename_with_retry(folder / name, removed / name);
}

Result<ThemeFile> import_theme(const FileAccess& files, const std::filesystem::path& folder,
                               const std::filesystem::path& path, bool replace) {
  if (!path.is_absolute()) return fail(refusal(ThemeRefusal::not_absolute));
  auto info = files.entry_info(path);
  if (!info) return fail(error::io_at_path(path.string(), info.error()));
  if (!info->has_value()) return fail(CoreError::NotFoundPath(path.string()));
  if (!(*info)->is_file) return fail(refusal(ThemeRefusal::not_file));
  // entry_info follows links; the chosen file itself must not be one.
  auto source_link = files.is_link(path);
  if (!source_link) return fail(error::io_at_path(path.string(), source_link.error()));
  if (*source_link) return fail(refusal(ThemeRefusal::not_file));
  // The extension test and the stored name work on this cleaned copy of the name; the file itself
  // is still read through its real path.
  const std::string name = unicode::lossy_utf8(path.filename().string());
  if (!has_json_ext(name)) return fail(refusal(ThemeRefusal::not_json_ext));
  if ((*info)->size > kMaxThemeBytes) return fail(refusal(ThemeRefusal::too_large));
  auto bytes = files.read_capped(path, kMaxThemeBytes);
  if (!bytes) {
    // The file can vanish between entry_info and the read; the caller then gets the same error as
    // for a path that was never there.
    if (bytes.error().kind == IoKind::NotFound) return fail(CoreError::NotFoundPath(path.string()));
    return fail(error::io_at_path(path.string(), bytes.error()));
  }
  if (bytes->size() > kMaxThemeBytes) return fail(refusal(ThemeRefusal::too_large));
  if (!unicode::is_valid_utf8(*bytes)) return fail(refusal(ThemeRefusal::not_utf8));

  ThemeFile result;
  result.file = file_name_for(name);
  result.bytes = saturated(bytes->size());
  result.text = decode_text(*bytes);
  const auto target = folder / result.file;

  auto existing = files.entry_info(target);
  if (!existing) return fail(error::io_at_path(target.string(), existing.error()));
  if (existing->has_value()) {
    const DirEntry& e = **existing;
    // Importing identical bytes again succeeds without a write, whatever `replace` says. Comparing
    // sizes first avoids a needless read, and if the old file cannot be read the normal replace
    // rules apply.
    if (e.is_file && e.size == bytes->size()) {
      auto old = files.read_capped(target, kMaxThemeBytes);
      if (old && *old == *bytes) return result;
    }
    if (!replace) return fail(CoreError::AlreadyExists(target.string()));
    if (e.is_file) {
      // entry_info follows links: only a plain file is the user's own and
      // is moved aside, never lost.
      auto link = files.is_link(target);
      if (!link) return fail(error::io_at_path(target.string(), link.error()));
      if (!*link) TRY(move_to_removed(files, folder, result.file));
    }
    // A link, or anything that is not a regular file, is replaced by the
    // atomic rename below, which never writes through a link.
  }
  if (auto d = files.create_dir_all(folder); !d) return fail(error::io_at_path(folder.string(), d.error()));
  // The file keeps its bytes as they were, including a leading U+FEFF; only the text in the result
  // lacks it.
  TRY(files.write_atomic(target, *bytes));
  return result;
}

Result<ThemesListing> remove_theme(const FileAccess& files, const std::filesystem::path& folder,
                                   std::string_view file) {
  // The length 4 is given so that the NUL byte belongs to the set; without it the view would end
  // at the colon. Refusing separators keeps the joined path directly inside the folder, and ".."
  // fails is_theme_name on its leading dot.
  if (file.empty() || file.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    return fail(refusal(ThemeRefusal::bad_file));
  if (!is_theme_name(file)) return fail(refusal(ThemeRefusal::bad_file));
  const auto path = folder / file;
  auto link = files.is_link(path);
  // A not-found error is let through here, so that entry_info below reports the file as missing by
  // its name.
  if (!link && link.error().kind != IoKind::NotFound) return fail(error::io_at_path(path.string(), link.error()));
  if (link && *link) return fail(refusal(ThemeRefusal::bad_file));
  auto info = files.entry_info(path);
  if (!info) return fail(error::io_at_path(path.string(), info.error()));
  if (!info->has_value()) return fail(CoreError::NotFound(std::string(file)));
  if (!(*info)->is_file) return fail(refusal(ThemeRefusal::bad_file));
  TRY(move_to_removed(files, folder, file));
  return list(files, folder);
}

}  // namespace zazuv::themes
