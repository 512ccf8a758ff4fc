#pragma once
// Editing one top-level key of `zazuv.yaml` in place.
//
// Only the key's own lines are rewritten; every other byte of the file
// (other keys, their order, quoting, comments, blank lines and line endings)
// stays as it was. The edited text is used only when it reads back to
// exactly the new record; otherwise the whole file is written anew from the
// record with a warning. The caller holds the store lock throughout; the
// project's write lock is taken with the read of the file and held until its
// edit is written, so the edit is made on the file another program may have
// changed a moment before, never on an older copy.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_files.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::plot {

// What a key's writer is given of the old key: the comment of its key line
// (with the blanks before the "#", empty when none), its continuation lines
// and the file's line ending. It answers the key's new lines, or none to
// remove the key.
struct OldKey {
  std::string_view comment;
  const Lines& continuation;
  std::string_view ending;
};
using KeyWriter = std::function<std::optional<Lines>(const OldKey&)>;

// The line without its trailing CR and LF characters, then `ending`.
std::string reend_line(std::string_view line, std::string_view ending);

// The end of a top-level key's block: its key line, the lines after it that
// begin with a blank or a tab, and list items written at the key's own
// column ("key:\n- a\n- b"), which belong to the key as well.
std::size_t key_block_end(const Lines& lines, std::size_t index);

// The text with the key's block replaced by the writer's lines (inserted
// after the first anchor found exactly once when the key is absent, else at
// the end). None when the text is not UTF-8 or the key stands twice.
std::optional<std::string> edit_key_text(std::string_view text, std::string_view key,
                                         std::span<const std::string_view> anchors, const KeyWriter& writer);

// One-line text keys (`logline`, `synopsis`): "key: value" with the old
// comment when the old value stood on the key line alone; none removes.
std::optional<Lines> scalar_key_lines(const std::optional<std::string>& value, std::string_view key,
                                      std::size_t old_continuation_lines, std::string_view comment,
                                      std::string_view ending);

// zazuv.yaml as read for an edit: its bytes and its record, read under the
// write lock, which it keeps until it is destroyed: an edit holds it from
// this read to its write.
struct ProjectFileText {
  project::WriteLock lock;
  std::string bytes;
  ProjectConfig config;
};
// Busy when another program holds the write lock longer than it may.
Result<ProjectFileText> read_project_text(ProjectStore& store);

// How an edited text is checked against the record it must hold.
using ReadBack = std::function<bool(const ProjectConfig& back, const ProjectConfig& wanted)>;

// Accepts `edited` when it parses and reads back to `wanted` (by `same`,
// else by equality), else warns and renders the whole file; writes the file
// when its text changed and then stores the record. A write error leaves
// the store as it was.
Result<void> commit_project_text(ProjectStore& store, std::string_view old_bytes,
                                 const std::optional<std::string>& edited, ProjectConfig wanted,
                                 const ReadBack& same = {});

// The edit of one key on the file as read: the text edited in place with
// `writer`, read back against `wanted`, written, stored.
Result<void> edit_top_level_key(ProjectStore& store, const ProjectFileText& file, std::string_view key,
                                std::span<const std::string_view> anchors, const KeyWriter& writer,
                                ProjectConfig wanted, const ReadBack& same = {});

}  // namespace zazuv::plot
