/*
 * Converts a codex kind between its value and its written forms: folder, id, document path and
 * stored word. A built-in kind is carried by its enum value and a custom one by its slug, with the
 * other member left empty. The functions that read a kind from text or parts check the slug
 * through is_valid_kind_slug, while those that build a folder or id trust the value they get. A
 * Kind filled in by hand must therefore already be valid.
 */
#include "core/project/kinds/codex_kind.hpp"

#include <array>

namespace zazuv::kinds {

namespace {
// The closing slash lets kind_folder append the slug directly and keeps a sibling such as
// "codex/customs/" from matching.
constexpr std::string_view kCustomFolder = "codex/custom/";

std::string_view builtin_folder(CodexKind k) {
  switch (k) {
    case CodexKind::character: return "codex/characters";
    case CodexKind::place: return "codex/places";
    case CodexKind::item: return "codex/items";
    case CodexKind::lore: return "codex/lore";
    case CodexKind::custom: break;
  }
  return "codex/custom";
}

// The file part of an entry below its kind folder, subfolders included.
bool is_entry_name(std::string_view rest) { return !rest.empty() && rest.ends_with(".md"); }
}  // namespace

std::string kind_folder(const Kind& k) {
  if (k.builtin) return std::string(builtin_folder(*k.builtin));
  return std::string(kCustomFolder) + k.slug;
}

// Ids use the singular word where folders use the plural: place gives "codex-place" but lies in
// "codex/places".
std::string kind_id(const Kind& k) {
  if (k.builtin) return "codex-" + std::string(codex::kind_word(*k.builtin));
  return "codex-custom-" + k.slug;
}

CodexKind kind_tag(const Kind& k) { return k.builtin.value_or(CodexKind::custom); }

std::optional<Kind> kind_from_parts(CodexKind kind, const std::optional<std::string>& slug) {
  if (kind == CodexKind::custom) {
    if (!slug || !codex::is_valid_kind_slug(*slug)) return std::nullopt;
    return Kind{std::nullopt, *slug};
  }
  // Presence is what counts: even an empty slug beside a built-in kind is refused.
  if (slug) return std::nullopt;
  return Kind{kind, {}};
}

std::optional<Kind> parse_kind_id(std::string_view id) {
  constexpr std::string_view custom = "codex-custom-";
  constexpr std::string_view codex = "codex-";
  // The longer prefix must be tried first, because custom ids also begin with "codex-". A bare
  // "codex-custom" falls through to the built-in words and gives none, as "custom" is not among
  // them.
  if (id.starts_with(custom)) {
    const std::string_view slug = id.substr(custom.size());
    if (!codex::is_valid_kind_slug(slug)) return std::nullopt;
    return Kind{std::nullopt, std::string(slug)};
  }
  if (!id.starts_with(codex)) return std::nullopt;
  const auto k = codex::parse_builtin_kind(id.substr(codex.size()));
  if (!k) return std::nullopt;
  return Kind{*k, {}};
}

// "codex/custom/ships/old/argo.md" leaves "ships/old/argo.md", so the slug is "ships" and the
// entry "old/argo.md". "codex/custom/argo.md" has no slash left and gives none.
std::optional<Kind> kind_of_path(std::string_view path) {
  if (path.starts_with(kCustomFolder)) {
    std::string_view rest = path.substr(kCustomFolder.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view slug = rest.substr(0, slash);
    if (!codex::is_valid_kind_slug(slug) || !is_entry_name(rest.substr(slash + 1))) return std::nullopt;
    return Kind{std::nullopt, std::string(slug)};
  }
  for (CodexKind k : kBuiltinKinds) {
    std::string_view folder = builtin_folder(k);
    // The size test comes first so that the index is in range. The slash test keeps
    // "codex/placesque/a.md" out of "codex/places".
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/' &&
        is_entry_name(path.substr(folder.size() + 1))) {
      return Kind{k, {}};
    }
  }
  return std::nullopt;
}

}  // namespace zazuv::kinds

namespace zazuv::codex {

namespace {
// Indexed by the enum value, so the order must follow CodexKind.
constexpr std::array<std::string_view, 5> kKindWords = {"character", "place", "item", "lore", "custom"};
// A slug becomes a folder name, and Windows reserves device names such as "con" and "lpt1". All
// are in lower case, because is_reserved_slug compares exactly.
constexpr std::array<std::string_view, 33> kReservedSlugs = {
    "character", "characters", "place", "places", "item", "items", "lore", "scene", "custom",
    "con", "prn", "aux", "nul", "com0", "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt0", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
}  // namespace

std::string_view kind_word(CodexKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

std::optional<CodexKind> parse_builtin_kind(std::string_view word) {
  for (CodexKind k : kinds::kBuiltinKinds) {
    if (kind_word(k) == word) return k;
  }
  return std::nullopt;
}

bool is_valid_kind_slug(std::string_view text) {
  // The empty test must stay first, since front and back need a character. "sea-gods" passes,
  // while "-sea", "Sea" and "com1" fail.
  if (text.empty() || text.size() > 40 || text.front() == '-' || text.back() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return !is_reserved_slug(text);
}

bool is_reserved_slug(std::string_view text) {
  for (auto r : kReservedSlugs) {
    if (text == r) return true;
  }
  return false;
}

bool is_codex_path(std::string_view path) { return path == "codex" || path.starts_with("codex/"); }

}  // namespace zazuv::codex
