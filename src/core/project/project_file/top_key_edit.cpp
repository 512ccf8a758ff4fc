/*
 * Replaces, inserts or removes one top-level key in the project file's text, then commits the
 * result to disk and to the store. A caller first takes the lock and the bytes with
 * read_project_text, then passes them with a writer to edit_top_level_key, which builds the edited
 * text and hands it to commit_project_text. The writer sees the old comment and continuation lines
 * and decides the new ones. An edit that fails yields no text, and the commit step then falls back
 * to rendering the whole record.
 */
#include "core/project/project_file/top_key_edit.hpp"

#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/yaml_merge_lines.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::plot {

std::string reend_line(std::string_view line, std::string_view ending) {
  std::string out(yaml::trim_line_breaks(line));
  out += ending;
  return out;
}

// Each pass takes one list item with its indented lines. For `key:`, `- a`, `  x: 1`, `- b`,
// `next:` from index 0, the end moves from 1 to 3 to 4 and stops at `next:`.
std::size_t key_block_end(const Lines& lines, std::size_t index) {
  std::size_t end = format::block_end(lines, index);
  while (end < lines.size() && yaml::indent_width(lines[end]) == 0 && yamlmerge::is_dash_line(lines[end], 0))
    end = format::block_end(lines, end);
  return end;
}

std::optional<std::string> edit_key_text(std::string_view text, std::string_view key,
                                         std::span<const std::string_view> anchors, const KeyWriter& writer) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  Lines lines = yaml::split_lines(text);
  const std::string ending(format::file_line_ending(text));
  const format::KeyLine at = format::find_key_line(lines, key);
  if (at.state == format::KeyLine::State::ambiguous) return std::nullopt;
  if (at.unique()) {
    const std::size_t end = key_block_end(lines, at.index);
    const std::string_view first = yaml::trim_line_breaks(lines[at.index]);
    // Skips the key and its colon, which find_key_line has already matched, so the scan starts at
    // the value.
    const std::string comment(format::strip_line_comment(first.substr(key.size() + 1)));
    const Lines continuation(lines.begin() + static_cast<std::ptrdiff_t>(at.index) + 1,
                             lines.begin() + static_cast<std::ptrdiff_t>(end));
    // The writer runs before the erase, while the old lines are still in place. An empty answer
    // then leaves just the erase, which removes the key.
    std::optional<Lines> written = writer(OldKey{comment, continuation, ending});
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.index), lines.begin() + static_cast<std::ptrdiff_t>(end));
    if (written)
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.index), written->begin(), written->end());
    return yaml::join_lines(lines);
  }
  const Lines none;
  std::optional<Lines> written = writer(OldKey{"", none, ending});
  // Removing a key that is absent changes nothing, so the text goes back as it came.
  if (!written) return std::string(text);
  // Anchors are tried in the caller's order, and those absent or written twice are passed over.
  // Inserting after the anchor's whole block keeps its list items and indented lines attached to
  // it.
  std::size_t point = lines.size();
  for (std::string_view anchor : anchors) {
    const format::KeyLine a = format::find_key_line(lines, anchor);
    if (a.unique()) {
      point = key_block_end(lines, a.index);
      break;
    }
  }
  frontmatter::insert_lines(lines, point, ending, *written);
  return yaml::join_lines(lines);
}

std::optional<Lines> scalar_key_lines(const std::optional<std::string>& value, std::string_view key,
                                      std::size_t old_continuation_lines, std::string_view comment,
                                      std::string_view ending) {
  if (!value) return std::nullopt;
  std::string line(key);
  line += ": ";
  // An apostrophe reads best inside double quotes: "It's late".
  line += value->find('\'') != std::string::npos ? yaml::write_double_quoted(*value) : format::scalar_text(*value);
  // The comment carries its own leading blanks, so it is appended directly: `logline`, `It's late`
  // and `  # x` give `logline: "It's late"  # x`.
  if (old_continuation_lines == 0) line += comment;
  line += ending;
  return Lines{std::move(line)};
}

Result<ProjectFileText> read_project_text(ProjectStore& store) {
  // The lock comes before the read, so the bytes cannot be older than the lock. It moves into the
  // result and stays with the caller.
  project::WriteLock lock = TRY(project::lock_writes(store.files, format::kProjectFile));
  std::string bytes = TRY(project::read_bytes(store.files, format::kProjectFile));
  ProjectConfig config = TRY(project::parse_project_file(bytes));
  return ProjectFileText{std::move(lock), std::move(bytes), std::move(config)};
}

Result<void> commit_project_text(ProjectStore& store, std::string_view old_bytes,
                                 const std::optional<std::string>& edited, ProjectConfig wanted,
                                 const ReadBack& same) {
  std::optional<std::string> accepted = edited;
  // Without `same`, the equality check is left to edit_or_rewrite. With it, a text that does not
  // parse or does not match is dropped here, which leads to the full rewrite.
  if (accepted && same) {
    auto back = format::parse_project_config(*accepted);
    if (!back || !same(*back, wanted)) accepted.reset();
    // Accepted by the caller's own comparison: the record stored is the
    // one the text holds.
    if (accepted) wanted = std::move(*back);
  }
  project::FileUpdate update =
      project::edit_or_rewrite(old_bytes, std::move(wanted), accepted, project::kRewriteWarning);
  if (update.changed) TRY(project::write_file(store.files, format::kProjectFile, update.text));
  store.config = std::move(update.config);
  return {};
}

// `file` must come from read_project_text on this same store and stay alive through the call,
// because it owns the lock that covers the write.
Result<void> edit_top_level_key(ProjectStore& store, const ProjectFileText& file, std::string_view key,
                                std::span<const std::string_view> anchors, const KeyWriter& writer,
                                ProjectConfig wanted, const ReadBack& same) {
  return commit_project_text(store, file.bytes, edit_key_text(file.bytes, key, anchors, writer), std::move(wanted),
                             same);
}

}  // namespace zazuv::plot
