/*
 * Opens the guide project of one language, building it first when the copy on disk will not do.
 * build_guide chooses between opening and rebuilding by looking at the project file and the
 * version marker, and renames a folder it cannot use aside. build_in_scratch then creates the
 * project in a sibling folder, fills in the pages, closes it, adds the marker and renames the
 * folder into place before opening it. The marker and the rename must come last, since they make a
 * build count as finished.
 */
#include "core/guide/guide.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/guide/guide_content.hpp"
#include "core/project/binder/binder_create.hpp"
#include "core/project/documents/doc_io.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::guide {

namespace {

// Bounds the retries in write_page when a write ends neither written nor in conflict.
constexpr int kWriteAttempts = 3;
// A guide folder with this many leftovers beside it is not ours to clean.
constexpr std::uint32_t kMaxAsideNumber = 100000;

struct Page {
  std::string title;
  std::string body;
};

// First line without "# ", trimmed, is the title; the rest without its
// leading line ends is the body.
Page split_page(std::string_view text) {
  // The byte order mark has to go first, or the test for "# " below fails and the mark stays in
  // the title.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  // Without a line end the body is empty; npos + 1 would wrap to 0 and repeat the title line as
  // the body.
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  if (first.starts_with("# ")) first.remove_prefix(2);
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  // Trimming also drops the "\r" of a CRLF line: "# Title\r\n\r\nText" gives the title "Title" and
  // the body "Text".
  return Page{unicode::trim_white_space(first), std::string(rest)};
}

Result<void> write_page(ProjectHandle& handle, const std::string& id, const std::string& body,
                        const std::filesystem::path& scratch) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    // Read again on each attempt, so that the write is checked against the document's current
    // hash.
    const DocRead read = TRY(project::read_doc_reply(handle, id));
    const WriteResult written = TRY(project::write_doc(handle, id, body, read.hash));
    if (std::holds_alternative<WriteResult::Written>(written.value)) return {};
    if (std::holds_alternative<WriteResult::Conflict>(written.value)) {
      return fail(CoreError::Conflict(fmt::format("the guide scene changed while it was built: {}", id)));
    }
  }
  return fail(CoreError::Busy(scratch.string()));
}

// Copies the root id out while the guard is held; the lock is released on return, before any node
// is created.
Result<std::string> manuscript_root(ProjectHandle& handle) {
  auto guard = project::lock_store(handle);
  return guard->index.root;
}

// Steps 4.2 to 4.8: the project made in the scratch folder, closed, marked
// and moved over the guide folder, then opened there.
Result<LoadedProject> build_in_scratch(const FileAccessPtr& fs, const std::filesystem::path& guide,
                                       const std::filesystem::path& scratch, std::string_view lang) {
  const GuideContent& content = content_for(lang);
  LoadedProject built = TRY(project::create_project(fs, scratch, content.title));
  ProjectHandle& handle = *built.handle;
  const std::string root = TRY(manuscript_root(handle));
  for (const GuidePart& part : content.parts) {
    const CreatedNode folder =
        TRY(binder::create_node_locked(handle, root, NodeKind::folder, part.title, std::nullopt, std::nullopt));
    for (std::string_view text : part.pages) {
      Page page = split_page(text);
      const CreatedNode doc =
          TRY(binder::create_node_locked(handle, folder.id, NodeKind::doc, page.title, std::nullopt, std::nullopt));
      TRY(write_page(handle, doc.id, page.body, scratch));
    }
  }
  // `built` is given up here, so neither it nor `handle` may be used below.
  OpenProject closing = project::make_open_project(std::move(built));
  // Watching ends and the project is dropped before its folder is renamed under it.
  project::stop_watching(closing);
  closing = OpenProject{};

  const std::filesystem::path marker = version_path(scratch);
  if (auto made = fs->create_dir_all(marker.parent_path()); !made) {
    return fail(CoreError::Io(marker.parent_path().string(), made.error()));
  }
  // Written after the pages, as text that parse_marker reads back. A guide folder without a
  // readable marker is rebuilt by build_guide.
  if (auto wrote = fs->write_fresh(marker, fmt::format("{}\n", GUIDE_VERSION)); !wrote) {
    return fail(CoreError::Io(marker.string(), wrote.error()));
  }
  // build_guide has already moved a guide folder with content aside, so this clears an empty one
  // to free the name for the rename.
  if (entry_exists(*fs, guide)) {
    if (auto removed = fs->remove_dir(guide); !removed) return fail(CoreError::Io(guide.string(), removed.error()));
  }
  TRY(fs->rename_with_retry(scratch, guide));
  return project::open_with(fs, guide);
}

// Only these two kinds lead to a rebuild. Any other failure goes back to the caller and the guide
// folder stays where it is.
bool rebuild_on_open_failure(const CoreError& e) {
  return e.kind() == CoreError::Kind::NotAProject || e.kind() == CoreError::Kind::Format;
}

}  // namespace

// Returns a literal, so the result stays valid after the requested text is gone.
std::string_view pick_language(std::string_view requested) { return requested == "id" ? "id" : "en"; }

std::filesystem::path guide_path(const std::filesystem::path& base, std::string_view lang) {
  return base / "guide" / std::string(lang);
}

std::filesystem::path version_path(const std::filesystem::path& guide_folder) {
  return guide_folder / ".zazuv" / "guide-version";
}

bool entry_exists(const FileAccess& fs, const std::filesystem::path& path) {
  // Two layers are checked: the query may fail, or succeed and report that nothing is there.
  auto info = fs.entry_info(path);
  return info && info->has_value();
}

bool is_empty_dir(const FileAccess& fs, const std::filesystem::path& folder) {
  auto listed = fs.list_dir(folder);
  return listed && listed->empty();
}

// With "en.old-1" taken, the folder "en" becomes "en.old-2". The target has the same parent, so
// the folder only changes its name.
Result<void> move_aside(const FileAccess& fs, const std::filesystem::path& folder, std::string_view name) {
  for (std::uint32_t n = 1; n <= kMaxAsideNumber; ++n) {
    const std::filesystem::path target = folder.parent_path() / fmt::format("{}.old-{}", name, n);
    if (!entry_exists(fs, target)) return fs.rename_with_retry(folder, target);
  }
  return fail(CoreError::AlreadyExists(fmt::format("{}.old-{}", name, kMaxAsideNumber)));
}

std::optional<std::string> match_guide_language(const std::filesystem::path& profile_dir,
                                                const std::filesystem::path& folder) {
  for (std::string_view lang : {"en", "id"}) {
    if (guide_path(profile_dir, lang) == folder) return std::string(lang);
  }
  return std::nullopt;
}

std::optional<std::string> guide_language_of_folder(const std::filesystem::path& profile_dir,
                                                    const std::filesystem::path& folder) {
  if (auto lang = match_guide_language(profile_dir, folder)) return lang;
  std::error_code ec1;
  std::error_code ec2;
  // canonical needs both paths to exist and resolves links; the error codes turn a failure into
  // "none" instead of an exception.
  const std::filesystem::path base = std::filesystem::canonical(profile_dir, ec1);
  const std::filesystem::path canon = std::filesystem::canonical(folder, ec2);
  if (ec1 || ec2) return std::nullopt;
  return match_guide_language(base, canon);
}

std::optional<std::uint32_t> parse_marker(std::string_view text) {
  std::string trimmed = unicode::trim_white_space(text);
  std::string_view digits = trimmed;
  // from_chars does not accept a leading "+", so one is removed here; a second sign is then
  // refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up: "13" and "+13" give 13, while "13a" stops early and 4294967296
  // is out of range, so both give none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Result<LoadedProject> build_guide(FileAccessPtr fs, const std::filesystem::path& profile_dir, std::string_view lang) {
  const std::filesystem::path guide = guide_path(profile_dir, lang);
  const std::string lang_name(lang);
  auto project_file = fs->entry_info(guide / "zazuv.yaml");
  if (project_file && project_file->has_value() && (*project_file)->is_file) {
    std::optional<std::uint32_t> marker;
    // A marker that cannot be read or parsed stays empty, which counts as out of date.
    if (auto text = fs->read(version_path(guide))) marker = parse_marker(*text);
    // A guide newer than this program is kept: with GUIDE_VERSION 13, a marker of 14 is opened and
    // one of 12 is rebuilt.
    if (marker && *marker >= GUIDE_VERSION) {
      auto opened = project::open_with(fs, guide);
      if (opened || !rebuild_on_open_failure(opened.error())) return opened;
    }
    TRY(move_aside(*fs, guide, lang_name));
  } else if (entry_exists(*fs, guide) && !is_empty_dir(*fs, guide)) {
    // Here the folder has content but no project file was found. A folder that cannot be listed
    // also counts as not empty and is moved.
    TRY(move_aside(*fs, guide, lang_name));
  }
  const std::filesystem::path scratch = guide.parent_path() / (lang_name + ".building");
  // What an interrupted build left is renamed, for example to "en.building.old-1", so the new
  // build does not mix with it.
  if (entry_exists(*fs, scratch) && !is_empty_dir(*fs, scratch)) TRY(move_aside(*fs, scratch, lang_name + ".building"));
  return build_in_scratch(fs, guide, scratch, lang);
}

}  // namespace zazuv::guide
