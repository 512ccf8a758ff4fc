/*
 * Adds or removes links in the `family` list of a character entry while leaving the rest of its
 * text alone. add_links and remove_links share one path: lock the file, read and parse it, work
 * out the wanted list, try an edit of the lines, and pass both to write_family. That function
 * parses the edited text again and takes it only if the result matches the wanted list and nothing
 * else in the front matter changed; otherwise it writes the front matter anew. The lock is held
 * across all of this, the reload included.
 */
#include "core/family/family_edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/yaml/writer.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::family {

namespace {

constexpr std::string_view kFamilyKey = "family";

// Used on the text as read and again on the edited text, so both sides of the check in
// write_family are read by the same rules. A missing key goes in as a null pointer, and the
// warnings are dropped.
std::vector<FamilyLink> family_of(const FrontMatter& front, std::string_view path) {
  codex::Warnings ignored;
  auto it = front.extra.find(std::string(kFamilyKey));
  return codex::read_family(it == front.extra.end() ? nullptr : &it->second, path, ignored);
}

// Lets write_family compare everything except the list it means to change.
FrontMatter without_family(FrontMatter front) {
  front.extra.erase(std::string(kFamilyKey));
  return front;
}

// Both the list and its items are set to flow style, which is what lets the whole value stand on a
// single line.
std::string links_flow(const std::vector<FamilyLink>& links) {
  yaml::Value list = yaml::Value::sequence();
  list.flow = true;
  for (const FamilyLink& l : links) {
    yaml::Value item = yaml::Value::mapping();
    item.flow = true;
    item.add("relation", yaml::Value::of_text(std::string(codex::relation_word(l.relation))));
    item.add("of", yaml::Value::of_text(l.of));
    list.items.push_back(std::move(item));
  }
  return format::space_flow_braces(yaml::write_flow(list));
}

// Rebuilds the text around changed front-matter lines.
std::optional<std::string> with_front_lines(std::string_view text, const std::function<bool(Lines&, std::string_view)>& edit) {
  const frontmatter::FrontSplit split = frontmatter::split_lenient(text);
  if (!split.has_front_matter) return std::nullopt;
  Lines lines = yaml::split_lines(split.yaml);
  if (!edit(lines, split.newline)) return std::nullopt;
  const std::size_t open = frontmatter::opening_length(split);
  // split.yaml must be a view into `text`, as the pointer difference is its offset there. YAML
  // that starts at byte 4 and is 20 bytes long ends at 24, and the closing line and body are
  // copied from there unchanged.
  const std::size_t yaml_end = static_cast<std::size_t>(split.yaml.data() - text.data()) + split.yaml.size();
  return std::string(text.substr(0, open)) + yaml::join_lines(lines) + std::string(text.substr(yaml_end));
}

// Unlike set_family_in_place, this takes out the whole block of the key, however many lines it
// has, and puts the new line, if there is one, in the same place.
std::optional<std::string> edit_family_block(std::string_view text, const std::optional<std::string>& line) {
  if (!frontmatter::parse(text)) return std::nullopt;
  return with_front_lines(text, [&](Lines& lines, std::string_view newline) {
    const format::KeyLine key = format::find_key_line(lines, kFamilyKey);
    // With the key missing or repeated there is no single block to replace, so the caller gets
    // none.
    if (!key.unique()) return false;
    const std::size_t end = format::block_end(lines, key.index);
    auto first = lines.begin() + static_cast<std::ptrdiff_t>(key.index);
    lines.erase(first, lines.begin() + static_cast<std::ptrdiff_t>(end));
    // The position is worked out again from begin(), since the erase above made `first` invalid.
    if (line) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(key.index), *line + std::string(newline));
    return true;
  });
}

// The key's line set (or removed) in place with the codex key order.
std::optional<std::string> set_family_in_place(std::string_view text, const std::optional<std::string>& line) {
  return with_front_lines(text, [&](Lines& lines, std::string_view newline) {
    auto edited = frontmatter::set_key_in_place(lines, newline, kFamilyKey, line, frontmatter::kCodexEntryKeys);
    if (!edited) return false;
    lines = std::move(*edited);
    return true;
  });
}

// The one-line list with the new items added before its bracket, keeping
// the writer's spacing and comment; none when the key line holds no
// one-line list.
std::optional<std::string> extended_line(std::string_view yaml_text, const std::vector<FamilyLink>& added) {
  // Adding a father link to b turns "family: [{ relation: father, of: a }]" into "family: [{
  // relation: father, of: a }, { relation: father, of: b }]": the head without its bracket, a
  // comma, the new items, then the bracket.
  for (const std::string& raw : yaml::split_lines(yaml_text)) {
    const std::string_view line = yaml::trim_line_breaks(raw);
    if (!line.starts_with("family:")) continue;
    const std::string_view rest = line.substr(7);
    // A key ends at its colon only when a blank or the line end follows, so "family:x" is passed
    // over.
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') continue;
    const std::string_view tail = format::strip_line_comment(rest);
    const std::string_view code = rest.substr(0, rest.size() - tail.size());
    const std::string_view trimmed = yaml::trim_blanks(code);
    // A list that runs over several lines, or a value that is no list, ends the search; add_links
    // then uses a line built from the full list.
    if (!trimmed.starts_with("[") || !trimmed.ends_with("]")) return std::nullopt;
    std::string_view head = code.substr(0, code.find_last_not_of(" \t") + 1);
    head.remove_suffix(1);  // the closing bracket
    // An empty list takes no comma, and "[ ]" also loses its inner blank, so the first item
    // follows the bracket directly.
    const bool had_items = !yaml::trim_blanks(trimmed.substr(1, trimmed.size() - 2)).empty();
    if (!had_items) head = head.substr(0, head.find_last_not_of(" \t") + 1);
    const std::string items = links_flow(added);
    // The new items come as a list of their own, so its outer brackets are cut off before they
    // join the old one.
    return fmt::format("family:{}{}{}]{}", head, had_items ? ", " : "", items.substr(1, items.size() - 2), tail);
  }
  return std::nullopt;
}

std::string stem_of(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "a/b.md" gives "b".
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// Steps common to adding and removing: try the edit, check it, else write
// the whole block; then write and reload the entry.
Result<void> write_family(ProjectStore& store, std::string_view id, const std::string& path,
                          const frontmatter::ParsedDoc& before, const std::vector<FamilyLink>& target,
                          std::optional<std::string> edited) {
  bool accepted = false;
  if (edited) {
    auto again = frontmatter::parse(*edited);
    // The lists must match in order too, so the edit has to place its links in the order `target`
    // has them.
    accepted = again && family_of(again->meta, path) == target &&
               without_family(again->meta) == without_family(before.meta);
  }
  std::string out;
  if (accepted) {
    out = std::move(*edited);
  } else {
    util::warn(fmt::format("{}: frontmatter re-serialised", path));
    // The rewrite starts from the front matter as parsed, replaces only the family key, and
    // appends the old body as it was.
    FrontMatter record = before.meta;
    // The key is kept, as an empty list once the last link has gone.
    yaml::Generic::List items;
    for (const FamilyLink& l : target)
      items.push_back(yaml::Generic::of_map({{"of", yaml::Generic::of_text(l.of)},
                                             {"relation", yaml::Generic::of_text(std::string(codex::relation_word(l.relation)))}}));
    record.extra.insert_or_assign(std::string(kFamilyKey), yaml::Generic::of_list(std::move(items)));
    out = codex::build_front_matter(store, record, CodexKind::character, stem_of(path)) + std::string(before.split.body);
  }
  TRY(project::write_file(store.files, path, out));
  return project::load_doc(store, id);
}

}  // namespace

std::string family_line(const std::vector<FamilyLink>& links) { return "family: " + links_flow(links); }

std::optional<std::string> replace_family_block(std::string_view text, std::string_view line) {
  return edit_family_block(text, std::string(line));
}

std::optional<std::string> remove_family_block(std::string_view text) { return edit_family_block(text, std::nullopt); }

Result<void> add_links(ProjectStore& store, std::string_view id, const std::vector<FamilyLink>& links) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  const std::string path = node->path;
  // From the read to the rename: the links go into the text on disk now,
  // and a body another program writes meanwhile waits instead of being put
  // back to the one read.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, path));
  const std::string text = TRY(project::read_bytes(store.files, path));
  auto parsed = frontmatter::parse(text);
  // Front matter that cannot be parsed is reported, not written over.
  if (!parsed) return fail(project::format_error(store.files, path, parsed.error().text()));
  const std::vector<FamilyLink> existing = family_of(parsed->meta, path);
  std::vector<FamilyLink> added;
  // Each link is checked against the stored ones and those already taken, so a repeat within
  // `links` is added once.
  for (const FamilyLink& l : links)
    if (std::find(existing.begin(), existing.end(), l) == existing.end() &&
        std::find(added.begin(), added.end(), l) == added.end())
      added.push_back(l);
  // Nothing new means no write and no reload.
  if (added.empty()) return {};
  std::vector<FamilyLink> target = existing;
  // New links go last, the same place where extended_line puts them; otherwise the check in
  // write_family would refuse the edit.
  target.insert(target.end(), added.begin(), added.end());

  const std::string line = extended_line(parsed->split.yaml, added).value_or(family_line(target));
  std::optional<std::string> edited = set_family_in_place(text, line);
  // The block edit is tried only when the first gives no text. An edit that gives text but fails
  // the check goes straight to the rewrite in write_family.
  if (!edited) edited = replace_family_block(text, line);
  return write_family(store, id, path, *parsed, target, std::move(edited));
}

Result<void> remove_links(ProjectStore& store, std::string_view id,
                          const std::function<bool(const FamilyLink&)>& drop) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  const std::string path = node->path;
  // From the read to the rename: the links go into the text on disk now,
  // and a body another program writes meanwhile waits instead of being put
  // back to the one read.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, path));
  const std::string text = TRY(project::read_bytes(store.files, path));
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(project::format_error(store.files, path, parsed.error().text()));
  const std::vector<FamilyLink> existing = family_of(parsed->meta, path);
  std::vector<FamilyLink> kept;
  for (const FamilyLink& l : existing)
    if (!drop(l)) kept.push_back(l);
  // Links are only ever left out here, so an equal count means that `drop` matched none.
  if (kept.size() == existing.size()) return {};

  std::optional<std::string> line;
  // With no link kept `line` stays empty, and both edits then take the key out instead of writing
  // an empty list.
  if (!kept.empty()) line = family_line(kept);
  std::optional<std::string> edited = set_family_in_place(text, line);
  if (!edited) edited = line ? replace_family_block(text, *line) : remove_family_block(text);
  return write_family(store, id, path, *parsed, kept, std::move(edited));
}

}  // namespace zazuv::family
