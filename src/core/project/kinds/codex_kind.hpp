#pragma once
// Codex kinds as the project folder shows them: the four built-in kind
// folders under "codex/" and the custom kinds under "codex/custom/<slug>".

#include <optional>
#include <string>
#include <string_view>

namespace zazuv::kinds {

enum class BuiltinKind { character, place, item, lore };

struct Kind {
  std::optional<BuiltinKind> builtin;  // none for a custom kind
  std::string slug;                    // the custom kind's slug
  bool operator==(const Kind&) const = default;
};

inline constexpr BuiltinKind kBuiltinKinds[] = {BuiltinKind::character, BuiltinKind::place,
                                                 BuiltinKind::item, BuiltinKind::lore};

// The stored word of a built-in kind: character, place, item, lore.
std::string_view kind_word(BuiltinKind k);
// "codex/characters"..., or "codex/custom/<slug>".
std::string kind_folder(const Kind& k);
// "codex-character"..., or "codex-custom-<slug>".
std::string kind_id(const Kind& k);
// The kind a project-relative document path lies in, when any.
std::optional<Kind> kind_of_path(std::string_view path);
// The built-in kind a word names exactly; none for "custom" and the rest.
std::optional<BuiltinKind> builtin_kind_of_word(std::string_view word);
// The kind of "codex-<word>" for a built-in kind or "codex-custom-<slug>"
// with a valid slug.
std::optional<Kind> parse_kind_id(std::string_view id);

}  // namespace zazuv::kinds

namespace zazuv::codex {

// 1 to 40 characters of a-z, 0-9 and "-", not beginning or ending with "-",
// and none of the reserved slugs.
bool is_valid_kind_slug(std::string_view text);
// "codex" or below it.
bool is_codex_path(std::string_view path);

}  // namespace zazuv::codex
