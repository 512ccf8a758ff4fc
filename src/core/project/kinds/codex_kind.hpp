#pragma once
// Codex kinds as the project folder shows them: the four built-in kind
// folders under "codex/" and the custom kinds under "codex/custom/<slug>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv {

// The stored kind word of an entry; the built-in kinds have the indices 0 to 3.
enum class CodexKind : std::uint8_t { character, place, item, lore, custom };

}  // namespace zazuv

namespace zazuv::kinds {

struct Kind {
  std::optional<CodexKind> builtin;  // one of the four built-in kinds; none for a custom kind
  std::string slug;                  // the custom kind's slug
  bool operator==(const Kind&) const = default;
};

inline constexpr CodexKind kBuiltinKinds[] = {CodexKind::character, CodexKind::place, CodexKind::item,
                                               CodexKind::lore};

// "codex/characters"..., or "codex/custom/<slug>".
std::string kind_folder(const Kind& k);
// "codex-character"..., or "codex-custom-<slug>".
std::string kind_id(const Kind& k);
// The kind a project-relative document path lies in, when any.
std::optional<Kind> kind_of_path(std::string_view path);
// The kind of "codex-<word>" for a built-in kind or "codex-custom-<slug>"
// with a valid slug.
std::optional<Kind> parse_kind_id(std::string_view id);
// The stored kind word of a kind: the built-in word, or "custom".
CodexKind kind_tag(const Kind& k);
// A built-in kind without a slug, or custom with a valid slug; none for any
// other pair.
std::optional<Kind> kind_from_parts(CodexKind kind, const std::optional<std::string>& slug);

}  // namespace zazuv::kinds

namespace zazuv::codex {

// "character", "place", "item", "lore", "custom".
std::string_view kind_word(CodexKind kind);
// The built-in kind a word names exactly; none for "custom" and the rest.
std::optional<CodexKind> parse_builtin_kind(std::string_view word);
// 1 to 40 characters of a-z, 0-9 and "-", not beginning or ending with "-",
// and none of the reserved slugs.
bool is_valid_kind_slug(std::string_view text);
// One of the 33 words no custom kind may take as its slug.
bool is_reserved_slug(std::string_view text);
// "codex" or below it.
bool is_codex_path(std::string_view path);

}  // namespace zazuv::codex
