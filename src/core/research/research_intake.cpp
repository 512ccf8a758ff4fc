/*
 * Settles where the content of one offered file lives in the research folder. add_one_file has
 * find_duplicate walk the folder and compare hashes, and answers the existing path on a match;
 * else it derives stem and extension from the name, gives a text note an id and hands the result
 * to write_unique_file. Hashes stay in the store's research_hashes, so an unchanged file is not
 * read again on the next walk. Nothing here takes a lock, though that cache and the disk are both
 * changed.
 */
#include "core/research/research_intake.hpp"

#include <fmt/format.h>

#include "base/hash/hash_hex.hpp"
#include "base/ids.hpp"
#include "base/naming.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/project_store.hpp"
#include "core/research/front_matter_text.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {
namespace {

constexpr std::string_view kResearchDir = "research";
constexpr std::size_t kTitleLimit = 200;

bool is_skipped_name(std::string_view name) {
  return name.starts_with('.') || file_access::is_temp_name(name);
}

// The stored hash while size and time agree, else the file read and hashed
// (none when it cannot be read).
std::optional<std::string> hash_of(ProjectStore& store, const ResearchFile& f) {
  // An entry counts only for the size and modified time it was made from; any difference leads to
  // a fresh read whose entry replaces the old one.
  auto cached = store.research_hashes.find(f.path);
  if (cached != store.research_hashes.end() && cached->second.size == f.size && cached->second.modified == f.modified) {
    return cached->second.hash;
  }
  auto bytes = project::read_bytes(store.files, f.path);
  if (!bytes) return std::nullopt;
  std::string hash = project::hash_hex(*bytes);
  store.research_hashes[f.path] = ResearchHashEntry{f.size, f.modified, hash};
  return hash;
}

// The note's text with an id of its own in its front matter.
std::string note_with_id(const ProjectStore& store, std::string_view text, std::string_view title) {
  auto taken = [&](const std::string& id) { return store.index.entries.contains(id); };
  auto parsed = frontmatter::parse(text);
  if (parsed && parsed->split.has_front_matter) {
    const auto& id = parsed->meta.id;
    // The text stays byte for byte when its id is valid and no index entry has it, so a copy of an
    // indexed document gets a new id.
    if (id && ids::is_valid_id(*id) && !taken(*id)) return std::string(text);
    // An unusable id line has to be replaced, not joined by a second one, so the whole front
    // matter is rendered anew and the body appended.
    if (frontmatter::has_id_line(parsed->split.yaml)) {
      FrontMatter meta = frontmatter::clone_front_matter(parsed->meta);
      meta.id = ids::new_id_where(taken);
      return frontmatter::render_meta(meta) + std::string(parsed->split.body);
    }
    return frontmatter::insert_id(text, ids::new_id_where(taken));
  }
  // Without front matter, or when parsing failed, a new block goes in front and the text follows
  // whole; only here is the title used.
  return render_front_matter({{"id", ids::new_id_where(taken)}, {"title", std::string(title)}}) + std::string(text);
}

}  // namespace

Result<std::vector<ResearchFile>> walk_folder(ProjectStore& store) {
  std::vector<ResearchFile> out;
  auto top = TRY(project::stat(store.files, kResearchDir));
  if (!top) return out;
  // Folders still to be listed, last found first: with subfolders a and b met in that order, b is
  // walked before a.
  std::vector<std::string> stack{std::string(kResearchDir)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = project::list_dir(store.files, folder);
    if (!entries) {
      if (folder == kResearchDir) return fail(std::move(entries).error());
      util::warn(fmt::format("{} not listed: {}", project::display_path(store.files, folder),
                             project::error_text(store.files, entries.error())));
      continue;
    }
    for (const DirEntry& e : *entries) {
      if (is_skipped_name(e.name)) continue;
      const std::string path = folder + "/" + e.name;
      if (e.is_dir) {
        stack.push_back(path);
      } else if (e.is_file) {
        out.push_back({path, e.size, e.modified});
      }
    }
  }
  return out;
}

Result<std::string> write_unique_file(ProjectStore& store, std::string_view stem, std::string_view ext,
                                      std::string_view bytes) {
  // The folder must exist before its names are read. Only names directly in it count, so an equal
  // name in a subfolder forces no number.
  if (!TRY(project::stat(store.files, kResearchDir))) TRY(project::create_dir_all(store.files, kResearchDir));
  const std::string suffix = ext.empty() ? std::string() : "." + std::string(ext);
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, kResearchDir));
  const std::string path = fmt::format("{}/{}", kResearchDir, naming::unique_name(stem, suffix, names));
  // A file that appears under the chosen name meanwhile is not replaced.
  TRY(project::write_new_file(store.files, path, bytes));
  return path;
}

Result<std::optional<std::string>> find_duplicate(ProjectStore& store, std::string_view bytes) {
  const std::string hash = project::hash_hex(bytes);
  for (const ResearchFile& f : TRY(walk_folder(store))) {
    // Comparing sizes first spares reading files of another length. An unreadable file has no
    // hash, which never equals the wanted one.
    if (f.size != bytes.size()) continue;
    if (hash_of(store, f) == hash) return std::optional<std::string>(f.path);
  }
  return std::optional<std::string>();
}

Result<std::string> add_one_file(ProjectStore& store, std::string_view name, std::string_view bytes,
                                 const FileClass& kind) {
  if (const auto* refused = std::get_if<FileRefused>(&kind)) {
    (void)refused;
    return fail(CoreError::Invalid(fmt::format("{} cannot be added to research", name)));
  }
  if (auto dup = TRY(find_duplicate(store, bytes))) return std::move(*dup);
  const std::string stem = file_stem(name);
  const std::string file_stem_text = naming::stem_or_file(stem);
  const std::string ext = stored_extension(name);
  if (const auto* note = std::get_if<FileText>(&kind)) {
    // The offered "My  Plan.txt" with two blanks gets the title "My Plan" and the extension "md".
    std::string title = collapse_spaces_clip(stem, kTitleLimit);
    if (title.empty()) title = file_stem_text;
    return write_unique_file(store, file_stem_text, ext, note_with_id(store, note->text, title));
  }
  return write_unique_file(store, file_stem_text, ext, bytes);
}

}  // namespace zazuv::research
