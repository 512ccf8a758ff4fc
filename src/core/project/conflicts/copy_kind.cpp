/*
 * Judges paths and file names by their text alone and derives the names of the files that go with
 * a conflict. Those names come from a hash of the conflict id, so the same id leads to the same
 * files, while the id cannot be read back from them. The disk is not touched.
 */
#include "core/project/conflicts/copy_kind.hpp"

#include "base/hash/hash_hex.hpp"

namespace zazuv::conflicts {
namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One to 15 capitals, digits and dashes, not starting with a dash and with at least one capital.
// So "DESKTOP-4F2" passes, while "2024-05" does not.
bool is_device_suffix(std::string_view s) {
  if (s.empty() || s.size() > 15 || s.front() == '-') return false;
  bool capital = false;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      capital = true;
    } else if (!((c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return capital;
}

}  // namespace

// The dot stays with the extension: "a.b.md" gives "a.b" and ".md". Both parts are views into
// `name`, which must outlive them.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The two project files match as whole paths only, so "part/zazuv.yaml" is Other. The ".zazuv/"
// test has to come before the ".md" one, or a stored copy would count as a document.
ConflictKind kind_of_path(std::string_view path) {
  if (path == "zazuv.yaml") return ConflictKind::Project;
  if (path == "collections.yaml") return ConflictKind::Collections;
  if (path.starts_with(".zazuv/")) return ConflictKind::Other;
  const std::string_view last = last_component(path);
  if (last == "_folder.yaml") return ConflictKind::Folder;
  if (last.ends_with(".md")) return ConflictKind::Doc;
  return ConflictKind::Other;
}

bool is_tracked_name(std::string_view name) {
  return name.ends_with(".md") || name == "_folder.yaml" || name == "zazuv.yaml";
}

// Each dash is tried, as the device name may hold dashes itself. "my-notes-DESKTOP-AB1.md" gives
// "my-notes.md" and "my-notes-DESKTOP.md"; "notes-DESKTOP-AB1" fails on its small letters.
std::vector<std::string> onedrive_candidates(std::string_view name) {
  const auto [stem, ext] = split_extension(name);
  std::vector<std::string> out;
  for (std::size_t i = stem.find('-'); i != std::string_view::npos; i = stem.find('-', i + 1)) {
    if (is_device_suffix(stem.substr(i + 1))) out.push_back(std::string(stem.substr(0, i)) + std::string(ext));
  }
  return out;
}

std::string notice_file_name(std::string_view conflict_id) {
  return ".notice-" + project::hash_hex(conflict_id);
}

std::string resolution_file_name(std::string_view conflict_id) {
  return ".resolve-" + project::hash_hex(conflict_id) + ".json";
}

std::string resolution_path(std::string_view conflict_id) {
  return std::string(kConflictsDir) + "/" + resolution_file_name(conflict_id);
}

// Swaps the 5 characters of ".json" for ".data", so the text lies beside its resolution and a scan
// does not take it for one.
std::string prepared_text_path(std::string_view conflict_id) {
  std::string path = resolution_path(conflict_id);
  path.replace(path.size() - 5, 5, ".data");
  return path;
}

}  // namespace zazuv::conflicts
