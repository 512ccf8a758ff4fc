#pragma once
// Changing `zazuv.yaml` as little as possible: every setter edits only the
// lines of the one section it changes, proves that the edited text reads
// back to exactly the new record, and otherwise rewrites the whole file from
// the record with a warning on the diagnostic channel.
//
// The functions here work on the file's text; the setters of the open
// project read the file under the store lock, call them, and write the new
// text only when it changed.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/yaml/value.hpp"
#include "core/project/project_file/project_config.hpp"

namespace zazuv {

namespace project {

// The outcome of one setter on the file's text.
struct FileUpdate {
  std::string text;      // the file's new text
  ProjectConfig config;  // the record it holds
  bool changed = false;  // the text differs from the one read
  bool rewritten = false;  // the in-place edit was not possible
};

// Uses the edited text when it reads back to `new_config`; otherwise warns
// and serialises the whole record.
FileUpdate edit_or_rewrite(std::string_view old_text, ProjectConfig new_config,
                           const std::optional<std::string>& edited, std::string_view warning);

inline constexpr std::string_view kRewriteWarning = "zazuv.yaml: not editable in place, rewriting the file";
inline constexpr std::string_view kTargetsRewriteWarning =
    "zazuv.yaml: targets line not editable in place, rewriting the file";
inline constexpr std::string_view kFieldsRewriteWarning =
    "zazuv.yaml: fields not editable in place, rewriting the file";

// Sets the writing targets. A goal of 0 is refused; an absent goal clears
// it. The other keys of the old `targets` mapping are kept.
Result<FileUpdate> targets_update(std::string_view text, const Targets& targets);

// The text trimmed at both ends; none when missing or blank.
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text);

}  // namespace project

namespace format {

// "\r\n" when the first line ends with CR LF, else "\n".
std::string_view file_line_ending(std::string_view text);

// The text with its `targets` entry replaced (or inserted after `lang`,
// `title`, `id` or `format`, else at the top); none when the text is not
// UTF-8 or the key is written twice.
std::optional<std::string> edit_targets_line(std::string_view text, const Targets& targets);

// A text as a one-line YAML scalar.
std::string scalar_text(std::string_view text);

}  // namespace format

namespace yaml {
// A value written by the project file's writer, trailing line feeds removed.
std::string scalar_text(const Value& value);
}  // namespace yaml

}  // namespace zazuv
