/*
 * Keeps a project's shortlist of names in a text file. The functions taking a handle lock the
 * store and pass its files on to the ones that do the work. Each change follows one path: take the
 * write lock, read the file as it is now, build the whole new text and write it only if it
 * differs. Reading after locking is what keeps another program's additions from being lost.
 */
#include "core/names/shortlist.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/names/shortlist_text.hpp"

namespace zazuv::names {

namespace {

constexpr std::string_view kShortlistFolder = ".zazuv";

// Writes only a changed text, so a no-op leaves the file as it was.
Result<void> write_if_changed(ProjectFiles& files, std::string_view before, std::string_view after) {
  if (before == after) return {};
  return write_shortlist_file(files, after);
}

}  // namespace

// A missing file reads as empty text, not as an error. Bytes that are not valid UTF-8 go through
// UTF-32 and back before anything parses them.
Result<std::string> read_shortlist_text(const ProjectFiles& files) {
  auto bytes = TRY(project::read_optional(files, kShortlistFile));
  if (!bytes) return std::string();
  if (!unicode::is_valid_utf8(*bytes)) return unicode::to_utf8(unicode::to_utf32(*bytes));
  return std::move(*bytes);
}

Result<void> write_shortlist_file(ProjectFiles& files, std::string_view text) {
  auto folder = TRY(project::stat(files, kShortlistFolder));
  if (!folder) TRY(project::create_dir_all(files, kShortlistFolder));
  return project::write_file(files, kShortlistFile, text);
}

Result<std::vector<GeneratedName>> save_shortlist(ProjectFiles& files, const std::vector<GeneratedName>& names) {
  // From the read to the rename: the comment lines and the text kept from
  // the file are those on disk now, not those of an earlier read.
  const project::WriteLock lock = TRY(project::lock_writes(files, kShortlistFile));
  const std::string current = TRY(read_shortlist_text(files));
  std::string text;
  // Lines that hold no readable name are kept, placed after the leading text and before the names.
  // If the text cannot be split into lines at all, only the new names are written.
  if (auto view = parse_shortlist_lines(current)) {
    text = view->leading;
    for (const ShortlistEntry& e : view->entries)
      if (!e.display) push_line(text, e.text);
  }
  for (const GeneratedName& n : names) push_line(text, format_entry_line(n));
  TRY(write_if_changed(files, current, text));
  return names;
}

Result<std::vector<GeneratedName>> toggle_in_files(ProjectFiles& files, const GeneratedName& name, bool on) {
  // The name is added to or taken from the list on disk now: one another
  // program added meanwhile stays.
  const project::WriteLock lock = TRY(project::lock_writes(files, kShortlistFile));
  const std::string current = TRY(read_shortlist_text(files));
  auto view = parse_shortlist_lines(current);
  if (!view) {
    util::warn(fmt::format("{}: not a plain list; written again whole", kShortlistFile));
    std::vector<GeneratedName> names;
    // The names are recovered by the full parser. One with the same display text is left out
    // first, so adding cannot double it.
    for (GeneratedName& n : parse_shortlist(current))
      if (n.display != name.display) names.push_back(std::move(n));
    if (on) names.push_back(name);
    return save_shortlist(files, names);
  }
  bool present = false;
  // An entry without a display never equals the name, so unreadable lines do not count as present.
  for (const ShortlistEntry& e : view->entries) present = present || e.display == name.display;
  // Already as wanted: nothing is written, and a name already listed keeps its line even if its
  // other fields differ.
  if (present == on) return parse_shortlist(current);
  std::string text = view->leading;
  for (const ShortlistEntry& e : view->entries)
    if (e.display != name.display) push_line(text, e.text);
  if (on) push_line(text, format_entry_line(name));
  TRY(write_if_changed(files, current, text));
  return parse_shortlist(text);
}

Result<std::vector<GeneratedName>> shortlist(ProjectHandle& handle) {
  StoreGuard store = project::lock_store(handle);
  const std::string text = TRY(read_shortlist_text(store->files));
  return parse_shortlist(text);
}

Result<std::vector<GeneratedName>> set_shortlist(ProjectHandle& handle, const std::vector<GeneratedName>& names) {
  // The guard lives until the return, so the whole read and write happens under the store's lock.
  StoreGuard store = project::lock_store(handle);
  return save_shortlist(store->files, names);
}

Result<std::vector<GeneratedName>> toggle_shortlist(ProjectHandle& handle, const GeneratedName& name, bool on) {
  StoreGuard store = project::lock_store(handle);
  return toggle_in_files(store->files, name, on);
}

}  // namespace zazuv::names
