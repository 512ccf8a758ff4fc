/*
 * Changes the project file in place where it can and rewrites it whole where it cannot.
 * targets_update changes the parsed record, edit_targets_line makes the matching text edit, and
 * edit_or_rewrite checks one against the other before choosing the text.
 */
#include "core/project/project_file/project_file_edit.hpp"

#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {

namespace project {

FileUpdate edit_or_rewrite(std::string_view old_text, ProjectConfig new_config,
                           const std::optional<std::string>& edited, std::string_view warning) {
  FileUpdate out;
  bool accepted = false;
  if (edited) {
    auto back = format::parse_project_config(*edited);
    // The edit counts when its text reads back as exactly the wanted record, so a line edit that
    // hit the wrong place leads to a full rewrite.
    accepted = back && *back == new_config;
    if (accepted) out.text = *edited;
  }
  if (!accepted) {
    util::warn(warning);
    out.text = format::write_project_config(new_config);
    out.rewritten = true;
  }
  out.changed = out.text != old_text;
  // Moved last, because the comparison and the rewrite above still need the record.
  out.config = std::move(new_config);
  return out;
}

Result<FileUpdate> targets_update(std::string_view text, const Targets& targets) {
  if ((targets.project && *targets.project == 0) || (targets.session && *targets.session == 0))
    return fail(CoreError::Invalid("a target must be a positive number"));
  ProjectConfig config = TRY(parse_project_file(text));
  // Copied one by one so that unknown keys under `targets` in the file stay in `other`.
  config.targets.project = targets.project;
  config.targets.session = targets.session;
  config.targets.unit = targets.unit;
  auto edited = format::edit_targets_line(text, config.targets);
  return edit_or_rewrite(text, std::move(config), edited, kTargetsRewriteWarning);
}

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = yaml::trim_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace project

namespace format {

// The first line break speaks for the whole text; without one, a line feed is used.
std::string_view file_line_ending(std::string_view text) {
  std::size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::optional<std::string> edit_targets_line(std::string_view text, const Targets& targets) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  // One line in flow style, so the entry keeps the file's own line breaks
  // and a trailing comment has one place to stay.
  std::string entry = "targets: " + yaml::write_flow(targets_value(targets));
  std::string_view ending = file_line_ending(text);
  Lines lines = yaml::split_lines(text);
  KeyLine at = find_key_line(lines, "targets");
  if (at.state == KeyLine::State::ambiguous) return std::nullopt;
  if (at.unique()) {
    std::size_t end = block_end(lines, at.index);
    std::string piece = entry;
    // 8 is the length of "targets:", so what follows the key is searched for a comment.
    piece += trailing_comment(std::string_view(lines[at.index]).substr(8));
    // Taken from the last line of the old block, so a file that ends there without a line break
    // still does.
    piece += yaml::line_break_of(lines[end - 1]);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.index) + 1,
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines[at.index] = std::move(piece);
    return yaml::join_lines(lines);
  }
  std::size_t insert_at = 0;
  // The new entry goes below the first of these keys that is found: with `id` and `title` but no
  // `lang`, after `title`. With none of them it goes to the top.
  for (std::string_view key : {"lang", "title", "id", "format"}) {
    KeyLine k = find_key_line(lines, key);
    if (k.state == KeyLine::State::ambiguous) return std::nullopt;
    if (k.unique()) {
      insert_at = block_end(lines, k.index);
      break;
    }
  }
  frontmatter::insert_lines(lines, insert_at, ending, {entry + std::string(ending)});
  return yaml::join_lines(lines);
}

std::string scalar_text(std::string_view text) { return yaml::write_text(text); }

}  // namespace format

namespace yaml {
std::string scalar_text(const Value& value) {
  std::string out = write_document(value);
  while (out.ends_with('\n')) out.pop_back();
  return out;
}
}  // namespace yaml

}  // namespace zazuv
