/*
 * Runs an import from the path checks to the finished project. run_import checks both paths, has
 * the reader for the source's kind fill an ImportBatch in memory, and only then lets write_project
 * touch the destination. There the item trees become a PendingTree of folders and file texts, in
 * which links can still be changed because every final path is known, and this plan is then
 * written out. An error before the writing step leaves nothing to undo, while one during it makes
 * clean_up remove what was made.
 */
#include "core/import/import_driver.hpp"

#include "base/fs/outside_path.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <system_error>

#include "base/ids.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/assets/image_link.hpp"
#include "core/import/doc_links.hpp"
#include "core/import/import_report.hpp"
#include "core/import/import_text.hpp"
#include "core/import/markdown_import.hpp"
#include "core/import/scrivener_import.hpp"
#include "core/import/text_decode.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/project_config.hpp"

namespace zazuv::import {

namespace sfs = std::filesystem;

namespace {

// The code is what callers pass to refusal, the message is what the user reads.
struct Refusal {
  std::string_view code;
  std::string_view message;
};

constexpr std::array<Refusal, 6> kRefusals = {{
    {"not_absolute", "the source and the new project's folder must be absolute paths"},
    {"nested", "the new project can't go inside the source, or the source inside it"},
    {"not_scrivener", "not a Scrivener project (a .scriv folder)"},
    {"not_folder", "not a folder"},
    {"scrivener_2", "This is a Scrivener 2 project. Open it once in Scrivener 3, then import it."},
    {"no_scrivx", "not a Scrivener 3 project: no single .scrivx file in this folder"},
}};

// A staged picture's name stands between these two marks until plan_tree knows the document's own
// path, which the relative link to the picture depends on.
constexpr std::string_view kMarkerOpen = "\xEE\x80\x80zazuv-asset:";  // U+E000
constexpr std::string_view kMarkerClose = "\xEE\x80\x81";             // U+E001
// Left out when the skeleton's files are copied, since its order list needs the ids that plan_tree
// hands out.
constexpr std::string_view kManuscriptFolderFile = "manuscript/_folder.yaml";

// With a separator left at the end, filename() would be empty and check_paths would refuse the
// path. "/a/b//" becomes "/a/b", and a lone "/" stays.
sfs::path without_trailing_separators(std::string_view text) {
  std::string s(text);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return sfs::path(s);
}

// Works on the text alone and asks the disk nothing: "/a/./b/../c" becomes "/a/c". A relative path
// keeps its leading ".." parts, as there is nothing before them to cancel.
sfs::path lexical_normal(const sfs::path& p) {
  std::vector<sfs::path> parts;
  for (const sfs::path& part : p.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    // Above the root there is only the root, so "/../a" becomes "/a".
    if (part == ".." && p.has_root_path()) continue;
    parts.push_back(part);
  }
  sfs::path out = p.root_path();
  for (const sfs::path& part : parts) out /= part;
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts a slug, a dash, 12 hex digits and one of three extensions, as in
// "old-map-0123456789ab.png". The last dash is the one that splits, so the slug may hold dashes
// itself. A slash or a dot in the slug fails, so an accepted name is a single path component.
bool is_staged_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view left = name.substr(0, dot), ext = name.substr(dot + 1);
  if (ext != "png" && ext != "jpg" && ext != "gif") return false;
  const std::size_t dash = left.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view slug = left.substr(0, dash), hash = left.substr(dash + 1);
  if (hash.size() != 12 || !std::all_of(hash.begin(), hash.end(), is_hex)) return false;
  if (slug.empty()) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_missing(const IoError& e) { return e.kind == IoKind::NotFound; }

// A definition without a name is written as its bare id, one with a name in the full form.
TagEntry tag_entry(const TagDef& def) {
  TagEntry e = TagEntry::bare(def.id);
  if (def.name) {
    e.form = TagEntry::Form::full;
    e.name = def.name;
  }
  return e;
}

std::vector<TagEntry> tag_entries(const std::vector<TagDef>& defs) {
  std::vector<TagEntry> out;
  for (const TagDef& d : defs) out.push_back(tag_entry(d));
  return out;
}

// Steps 1 to 7 of a run: nothing is written. The answer is the Scrivener
// project file when there is one, and whether dest existed.
struct Checked {
  // Filled when the kind is scrivener, where run_import dereferences it. Empty for Markdown.
  std::optional<sfs::path> scrivx;
  // Tells clean_up whether the folder itself has to stay.
  bool dest_existed = false;
};

// Asks the file system only once both paths are known to be absolute and free of NUL bytes. The
// order of the checks decides which error the user sees when several apply.
Result<Checked> check_paths(const FileAccess& fs, ImportKind kind, const sfs::path& source, const sfs::path& dest) {
  const std::string dest_name = dest.filename().string();
  if (fsx::holds_nul(source.native()) || fsx::holds_nul(dest.native())) return fail(refusal("not_absolute"));
  if (!source.is_absolute() || !dest.is_absolute() || dest_name.empty() || dest_name == ".." || dest_name == ".")
    return fail(refusal("not_absolute"));
  auto src_entry = fs.entry_info(source);
  if (!src_entry) return fail(error::io_at_path(source.string(), src_entry.error()));
  if (!*src_entry) return fail(CoreError::NotFoundPath(path_text(source)));
  // Compared with links resolved, so a destination that reaches into the source through a link is
  // found too. Both directions are tested, and equal paths count as nested.
  const sfs::path src_cmp = comparable_path(source), dest_cmp = comparable_path(dest);
  if (path_starts_with(dest_cmp, src_cmp) || path_starts_with(src_cmp, dest_cmp)) return fail(refusal("nested"));
  auto dest_entry = fs.entry_info(dest);
  if (!dest_entry) return fail(error::io_at_path(dest.string(), dest_entry.error()));
  // A link in dest's place would carry every write somewhere else.
  auto dest_link = fs.is_link(dest);
  if (!dest_link) return fail(error::io_at_path(dest.string(), dest_link.error()));
  if (*dest_link) return fail(CoreError::AlreadyExists(path_text(dest)));
  // A folder that is already there is accepted as long as it is empty.
  if (*dest_entry) {
    if (!(*dest_entry)->is_dir) return fail(CoreError::AlreadyExists(path_text(dest)));
    auto listing = fs.list_dir(dest);
    if (!listing) return fail(error::io_at_path(dest.string(), listing.error()));
    if (!listing->empty()) return fail(CoreError::AlreadyExists(path_text(dest)));
  } else {
    // The new folder is made in an existing folder, never with parents of
    // its own outside it.
    const sfs::path parent = dest.parent_path();
    auto parent_entry = fs.entry_info(parent);
    if (!parent_entry) return fail(error::io_at_path(parent.string(), parent_entry.error()));
    if (!*parent_entry || !(*parent_entry)->is_dir) return fail(CoreError::NotFoundPath(path_text(parent)));
  }
  if (!(*src_entry)->is_dir) return fail(refusal(kind == ImportKind::markdown ? "not_folder" : "not_scrivener"));
  Checked checked;
  if (kind == ImportKind::scrivener) checked.scrivx = TRY(locate_scrivx(fs, source));
  // Looked up after locate_scrivx; this answer, not the earlier one, is what clean_up goes by.
  auto again = fs.entry_info(dest);
  if (!again) return fail(error::io_at_path(dest.string(), again.error()));
  checked.dest_existed = again->has_value();
  return checked;
}

// Trimming serves only the test for a blank name. The title returned keeps the white space the
// folder's name has.
std::string project_title(const sfs::path& dest) {
  std::string title = path_text(dest.filename());
  if (unicode::trim_white_space(title).empty()) return "Imported";
  return title;
}

Result<void> plan_research(const std::vector<ImportResearchFile>& research, PendingTree& out) {
  if (research.empty()) return {};
  out.folders.emplace_back("research");
  std::unordered_set<std::string> written;
  for (const ImportResearchFile& file : research) {
    std::string ext;
    if (file.extension) {
      // An extension that normalize_extension refuses is dropped, and the file is still written
      // without one.
      if (auto norm = normalize_extension(*file.extension)) ext = "." + *norm;
    }
    const std::string name = naming::unique_name_among(naming::title_stem(file.name), ext, written);
    if (!is_safe_name(name)) return fail(CoreError::Invalid(fmt::format("unsafe research file name {}", name)));
    // Stored folded, so a later name that differs only in what folding evens out is taken as a
    // duplicate.
    written.insert(naming::fold_name(name));
    out.files.emplace_back("research/" + name, file.bytes);
  }
  return {};
}

// The project file with the label and status lists of the source, when it
// brings any.
Result<std::string> with_tag_lists(std::string text, const ImportBatch& batch) {
  // Without lists the skeleton's text passes through byte for byte. A list that is present but
  // empty still counts, and replaces the one in the project file.
  if (!batch.labels && !batch.statuses) return text;
  ProjectConfig config = TRY(project::parse_project_file(text));
  if (batch.labels) config.labels = tag_entries(*batch.labels);
  if (batch.statuses) config.statuses = tag_entries(*batch.statuses);
  return format::write_project_config(config);
}

// The names a file or folder of the skeleton takes in `folder`.
std::unordered_set<std::string> skeleton_names_in(const project::ProjectSkeleton& skeleton, std::string_view folder) {
  std::unordered_set<std::string> names;
  const std::string prefix = std::string(folder) + "/";
  for (const auto& [path, bytes] : skeleton.files) {
    // Only direct children count: "manuscript/a.md" gives "a.md", while "manuscript/x/b.md" has a
    // further slash and is passed over.
    if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
      names.insert(naming::fold_name(std::string_view(path).substr(prefix.size())));
  }
  return names;
}

// Steps 12 to 20: everything that writes.
Result<ImportReport> write_project(const FileAccessPtr& fs, ImportKind kind, std::string_view source,
                                   const sfs::path& dest, std::string_view lang, ImportBatch& batch) {
  const std::string title = project_title(dest);
  TRY(fsx::outside_path(dest.native()));
  const std::string trimmed = TRY(project::require_title(title));
  {
    ProjectFiles target = project::project_files_for(fs, dest);
    TRY(project::prepare_new_folder(target));
  }
  const project::ProjectSkeleton skeleton = project::new_skeleton(trimmed);
  const std::string root_id = *skeleton.manuscript.front.id;
  // Seeded with the ids of the project and the manuscript root, so no imported item can be given
  // either. Both plan_tree calls share the set, which keeps ids distinct across manuscript and
  // trash.
  std::unordered_set<std::string> taken_ids{skeleton.config.id, root_id};

  // The new project is planned whole, then its folders are made and every
  // file of it is written in one batch: the disk is flushed once and the
  // folders once, not twice a file. The folder is new and empty, so the
  // skeleton is all it holds. A failure leaves the project for the clean-up
  // like any other.
  PendingTree pending;
  pending.folders = skeleton.folders;
  for (const auto& [path, bytes] : skeleton.files) {
    if (path == kManuscriptFolderFile) continue;
    if (path == format::kProjectFile) pending.files.emplace_back(path, TRY(with_tag_lists(bytes, batch)));
    else pending.files.emplace_back(path, bytes);
  }
  // The skeleton's names are passed as taken, otherwise an imported item could plan a second file
  // at the same path.
  const std::vector<WrittenItem> top = plan_tree(taken_ids, "manuscript", batch.manuscript, std::nullopt,
                                                 skeleton_names_in(skeleton, "manuscript"), pending);
  FolderMeta root;
  root.front.id = root_id;
  root.front.title = "Manuscript";
  for (const WrittenItem& w : top) root.order.push_back(w.id);
  pending.files.emplace_back(kManuscriptFolderFile, frontmatter::write_folder_meta(root));
  // The top items of the trash carry the manuscript root as the place they were trashed from. The
  // trash gets no order list here, so the returned items are not kept.
  plan_tree(taken_ids, "trash", batch.trash, root_id, skeleton_names_in(skeleton, "trash"), pending);
  // Has to follow both trees, since a document in the manuscript may link to one in the trash. It
  // also adds issues, so it comes before they are moved into the report.
  relink_documents(pending, batch.issues);

  if (!batch.images.files.empty()) {
    pending.folders.emplace_back("_assets");
    // The same "_assets/" path that resolve_placeholders has already put into the bodies.
    for (const auto& image : batch.images.files) pending.files.emplace_back("_assets/" + image.name, image.bytes);
  }
  TRY(plan_research(batch.research_files, pending));
  ProjectFiles files = project::new_files(dest, fs);
  TRY(project::create_dirs(files, pending.folders));
  // The first failed result ends the import, even if other files of the batch were written.
  for (Result<void>& written : project::write_files(files, pending.files)) TRY(std::move(written));

  ImportReport report;
  report.kind = kind;
  report.source = utf8_lossy(source);
  report.title = title;
  const ItemCounts manuscript = count_items(batch.manuscript), trash = count_items(batch.trash);
  report.docs = manuscript.docs + trash.docs;
  report.folders = manuscript.folders + trash.folders;
  report.images = static_cast<std::uint32_t>(batch.images.files.size());
  // Counts only the top items of the trash: one trashed folder with three documents adds 1 here
  // but 3 to docs.
  report.trashed = static_cast<std::uint32_t>(batch.trash.size());
  report.research_files = static_cast<std::uint32_t>(batch.research_files.size());
  report.issues = std::move(batch.issues);
  // Written last, when the issues are complete. If this write fails, the whole import fails and is
  // cleaned up.
  TRY(project::write_file(files, kImportReportPath, report_text(report, lang)));
  return report;
}

// Does what it can and returns no error of its own, so the caller still reports the failure that
// led here.
void clean_up(const FileAccess& fs, const sfs::path& dest, bool dest_existed, const CoreError& why) {
  util::warn(fmt::format("import failed, removing what it made: {}", why.message()));
  if (!dest_existed) return remove_tree(fs, dest);
  // The folder was there before the run, so only its contents go.
  auto listing = fs.list_dir(dest);
  if (!listing) return;
  for (const DirEntry& e : *listing) remove_tree(fs, dest / e.name);
}

}  // namespace

// A code that is not in the table becomes the message itself.
CoreError refusal(std::string_view code) {
  for (const Refusal& r : kRefusals)
    if (r.code == code) return CoreError::Invalid(std::string(r.message));
  return CoreError::Invalid(std::string(code));
}

// For messages and titles only: bytes that are not valid UTF-8 are replaced, so the result may not
// lead back to the file.
std::string path_text(const sfs::path& path) { return utf8_lossy(path.native()); }

// Resolves links even when the end of the path does not exist yet, by resolving the longest part
// that does and appending the rest. If "/home/l" links to "/data" and "new" is missing below it,
// "/home/l/new/x" becomes "/data/new/x".
sfs::path comparable_path(const sfs::path& path) {
  const sfs::path norm = lexical_normal(path);
  std::error_code ec;
  sfs::path canon = sfs::canonical(norm, ec);
  if (!ec) return canon;
  if (norm.has_filename() && norm.has_parent_path() && norm.parent_path() != norm)
    return comparable_path(norm.parent_path()) / norm.filename();
  return norm;
}

// Compares whole components, not characters: "/a/bc" does not start with "/a/b". A path starts
// with itself.
bool path_starts_with(const sfs::path& path, const sfs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Counts at every depth. A folder with two documents and a subfolder holding one more gives 2
// folders and 3 documents.
ItemCounts count_items(const std::vector<ImportItem>& items) {
  ItemCounts counts;
  for (const ImportItem& item : items) {
    if (item.is_doc) {
      ++counts.docs;
      continue;
    }
    ++counts.folders;
    const ItemCounts below = count_items(item.children);
    counts.docs += below.docs;
    counts.folders += below.folders;
  }
  return counts;
}

// Replaces each marked picture name with a link relative to doc_path, so it needs the path the
// document is finally written at. Marked text that is not a staged name stays in the body as it
// is.
std::string resolve_placeholders(std::string_view body, std::string_view doc_path) {
  std::string out;
  std::size_t at = 0;
  // The next closing mark is searched again only once the scan passed it,
  // so a body full of markers is still read in one pass.
  std::size_t close = 0;
  bool close_known = false;
  for (;;) {
    const std::size_t marker = body.find(kMarkerOpen, at);
    if (marker == std::string_view::npos) break;
    const std::size_t name_start = marker + kMarkerOpen.size();
    if (!close_known || close < name_start) close = body.find(kMarkerClose, name_start), close_known = true;
    // Without a closing mark no later marker has one either.
    if (close == std::string_view::npos) break;
    const std::string_view name = body.substr(name_start, close - name_start);
    if (is_staged_name(name)) {
      out += body.substr(at, marker - at);
      out += assets::relative_link(doc_path, fmt::format("_assets/{}", name));
      at = close + kMarkerClose.size();
      continue;
    }
    // Only the opening mark is copied and the scan goes on right behind it, so a proper marker
    // that begins before the same closing mark is still found.
    out += body.substr(at, name_start - at);
    at = name_start;
  }
  out += body.substr(at);
  return out;
}

// Plans one folder level and calls itself for the folders in it. Ids are distinct over the whole
// project, so taken_ids is shared by reference, while names matter only within a folder, so
// taken_names is a copy for this level. The items come back in their source order, which is what
// the caller writes as the folder's order.
std::vector<WrittenItem> plan_tree(std::unordered_set<std::string>& taken_ids, std::string_view folder,
                                   const std::vector<ImportItem>& items, const std::optional<std::string>& trashed_from,
                                   std::unordered_set<std::string> taken_names, PendingTree& out) {
  std::vector<WrittenItem> written;
  for (const ImportItem& item : items) {
    std::string id = ids::new_id_not_in(taken_ids);
    taken_ids.insert(id);
    FrontMatter front = item.front;
    front.id = id;
    front.title = item.name;
    // Replaces whatever the reader left in the front matter, so a value from the source never gets
    // through.
    front.trashed_from = trashed_from;
    const std::string stem = naming::title_stem(item.name);
    std::string file_name;
    if (!item.is_doc) {
      file_name = naming::unique_name_among(stem, "", taken_names);
      const std::string path = join_rel(folder, file_name);
      // Added before the children are planned, so a parent stands ahead of its subfolders in the
      // list.
      out.folders.push_back(path);
      // Children start with no taken names and no trashed_from: only the item at the top of the
      // trash records where it came from.
      const std::vector<WrittenItem> children = plan_tree(taken_ids, path, item.children, std::nullopt, {}, out);
      FolderMeta meta;
      meta.front = std::move(front);
      for (const WrittenItem& child : children) meta.order.push_back(child.id);
      out.files.emplace_back(path + "/_folder.yaml", frontmatter::write_folder_meta(meta));
    } else {
      file_name = naming::unique_name_among(stem, ".md", taken_names);
      const std::string path = join_rel(folder, file_name);
      std::string body = resolve_placeholders(item.body, path);
      // Ends the file with a line break, but leaves an empty body empty.
      if (!body.empty() && body.back() != '\n') body += '\n';
      std::string text = frontmatter::render_meta(front);
      // Must run before the file is added and before the body is joined on: files.size() is then
      // the index the document is about to get, and text.size() is the offset where its body will
      // begin.
      if (!item.source.empty()) out.docs.push_back({out.files.size(), item.source, text.size()});
      out.files.emplace_back(path, std::move(text) + body);
    }
    taken_names.insert(naming::fold_name(file_name));
    written.push_back({std::move(file_name), std::move(id)});
  }
  return written;
}

// Two passes, because a document may link to one that is planned after it. Should two documents
// have the same source, emplace keeps the path of the first.
void relink_documents(PendingTree& tree, std::vector<ImportIssue>& issues) {
  WrittenDocs written;
  for (const PendingTree::Doc& doc : tree.docs) written.emplace(doc.source, tree.files[doc.file].first);
  for (const PendingTree::Doc& doc : tree.docs) {
    auto& [path, text] = tree.files[doc.file];
    // The view starts at body_at, so the front matter is neither scanned nor changed. The result
    // is a string of its own, since the text it was read from is replaced next.
    std::string body = relink_body(std::string_view(text).substr(doc.body_at), doc.source, path, written, issues);
    text.replace(doc.body_at, std::string::npos, body);
  }
}

// Goes on after a failure with a warning, so one stubborn entry does not keep the others from
// being removed.
void remove_tree(const FileAccess& fs, const sfs::path& path) {
  auto link = fs.is_link(path);
  auto warn = [&](const IoError& e) { util::warn(fmt::format("{} not removed: {}", path.string(), e.message())); };
  // A link is removed itself and not followed, which leaves its target's contents alone.
  if (link && *link) {
    if (auto r = fs.remove_link(path); !r) warn(r.error());
    return;
  }
  auto entry = fs.entry_info(path);
  if (!entry || !*entry) return;
  // The contents go first, as a folder has to be empty before it can be removed.
  if ((*entry)->is_dir) {
    if (auto listing = fs.list_dir(path)) {
      for (const DirEntry& e : *listing) remove_tree(fs, path / e.name);
    }
    if (auto r = fs.remove_dir(path); !r) warn(r.error());
    return;
  }
  if (auto r = fs.remove_file(path); !r) warn(r.error());
}

// Tests each step below base, but not base itself. With names "a" and "b" it looks at base/a and
// then base/a/b.
bool has_link(const FileAccess& fs, const sfs::path& base, const std::vector<std::string>& names) {
  sfs::path at = base;
  for (const std::string& name : names) {
    at /= name;
    auto link = fs.is_link(at);
    if (!link) {
      // Below a missing entry there can be no link. Any other error counts as a link, so an entry
      // that cannot be examined is not passed as a plain one.
      if (is_missing(link.error())) return false;
      return true;
    }
    if (*link) return true;
  }
  return false;
}

bool is_safe_name(std::string_view name) { return naming::is_plain_component(name, true); }

// Expects the extension without its dot: "JPG" becomes "jpg", while ".pdf" and "tar.gz" are
// refused for the dot, and so is anything longer than 10 bytes.
std::optional<std::string> normalize_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 10) return std::nullopt;
  std::string out;
  for (char c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    out += c;
  }
  return out;
}

Result<ImportReport> run_import(FileAccessPtr fs, ImportKind kind, std::string_view source_text,
                                std::string_view dest_text, std::string_view lang, const ProgressFn& progress) {
  const sfs::path source = without_trailing_separators(source_text);
  const sfs::path dest = without_trailing_separators(dest_text);
  // A refusal here or a failed read returns without clean_up, because the destination has not been
  // touched yet.
  const Checked checked = TRY(check_paths(*fs, kind, source, dest));
  Result<ImportBatch> read = kind == ImportKind::markdown ? read_markdown(*fs, source, progress)
                                                          : read_scrivener(*fs, source, *checked.scrivx, progress);
  if (!read) return fail(std::move(read).error());
  ImportBatch& batch = *read;
  // Taken before write_project gets the batch. The total covers the documents of manuscript and
  // trash but no folders or pictures.
  const ItemCounts m = count_items(batch.manuscript), t = count_items(batch.trash);
  const std::uint32_t n = m.docs + t.docs;
  // Reported once with the full count, since the files are written as one batch and not one by
  // one.
  if (progress) progress(ImportStage::writing, n, n);
  auto report = write_project(fs, kind, source_text, dest, lang, batch);
  if (!report) {
    // The report still holds the first error, and that is what the caller receives.
    clean_up(*fs, dest, checked.dest_existed, report.error());
    return report;
  }
  if (progress) progress(ImportStage::done, n, n);
  return report;
}

}  // namespace zazuv::import
