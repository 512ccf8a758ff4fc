/*
 * Turns codex kinds and family relations into their words, and relation words back into enum
 * values, through one table that serves both directions.
 */
#include "core/project/records/codex_entry.hpp"

#include <array>

namespace zazuv::codex {
namespace {

// Must follow the declaration order of FamilyRelation, since an enumerator's value is its index
// here: "child" sits at 3, as does FamilyRelation::child.
constexpr std::array<std::string_view, 12> kRelations = {
    "father", "mother", "parent", "child", "sibling", "spouse",
    "grandparent", "grandchild", "cousin", "aunt", "uncle", "nibling"};

template <typename E, size_t N>
std::optional<E> parse_word(const std::array<std::string_view, N>& words, std::string_view word) {
  // The match is exact and case-sensitive, so "Child" gives none.
  for (size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string kind_label(CodexKind kind, const std::optional<std::string>& custom_kind) {
  // A custom kind without a slug falls through to the plain kind word.
  if (kind == CodexKind::custom && custom_kind) return *custom_kind;
  return std::string(kind_word(kind));
}

std::string entry_kind_label(const CodexEntry& entry) { return kind_label(entry.kind, entry.custom_kind); }

std::string_view relation_word(FamilyRelation r) { return kRelations[static_cast<size_t>(r)]; }
std::optional<FamilyRelation> parse_relation(std::string_view word) {
  return parse_word<FamilyRelation>(kRelations, word);
}

}  // namespace zazuv::codex
