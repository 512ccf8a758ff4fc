#pragma once
// Editing the codex keys of one entry in place (`codex_set`), and moving it
// to another kind's folder when its kind changes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/codex/codex_json.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::codex {

// One key's new line ("key: value" without a line break), or its removal.
struct KeyEdit {
  std::string key;
  std::optional<std::string> line;
};

// The resolved image path under "_assets/"; none for a blank text; Invalid
// "portrait must be an image inside _assets/" otherwise.
Result<std::optional<std::string>> check_portrait(std::string_view text);
// Clamped to 0..1 and rounded to hundredths; Invalid "portrait_focus must be
// finite coordinates".
Result<std::array<float, 2>> check_portrait_focus(float x, float y);
// The edits applied to the front-matter lines in the entry key order; none
// when the text has no front matter or a key cannot be edited on its line.
std::optional<std::string> edit_lines_in_place(std::string_view text, const std::vector<KeyEdit>& edits);
// The record without aliases, summary, tint, portrait, portrait_focus, kind
// and link.
FrontMatter strip_codex_keys(const FrontMatter& front);

// The store is locked. With `rescan`, the folder is re-read after a move and
// the entry answered; without, a moved entry answers nothing.
Result<std::optional<CodexEntry>> apply_patch(ProjectStore& store, std::string_view id, const CodexPatch& patch,
                                              bool rescan);
// `codex_set`: the patch applied under the lock, the codex rebuilt and the
// events delivered after the lock is released.
Result<CodexEntry> set_entry(ProjectHandle& handle, std::string_view id, const CodexPatch& patch);

}  // namespace zazuv::codex
