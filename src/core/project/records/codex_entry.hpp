#pragma once
// The codex entry record as the rest of the program reads it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {

enum class AliasCase : std::uint8_t { auto_, sensitive, insensitive };

struct Alias {
  std::string text;
  AliasCase case_ = AliasCase::auto_;
  bool disabled = false;
  bool operator==(const Alias&) const = default;
};

enum class FamilyRelation : std::uint8_t {
  father, mother, parent, child, sibling, spouse, grandparent, grandchild, cousin, aunt, uncle, nibling,
};

struct FamilyLink {
  FamilyRelation relation = FamilyRelation::parent;
  std::string of;
  bool operator==(const FamilyLink&) const = default;
};

struct EntryName {
  std::string culture;
  std::optional<std::string> given, family, single, patronym, native;
  bool operator==(const EntryName&) const = default;
};

struct CodexEntry {
  std::string id;
  CodexKind kind = CodexKind::character;
  std::optional<std::string> custom_kind;  // the slug, for a custom kind
  std::string title;
  std::vector<Alias> aliases;
  std::optional<std::string> summary;
  std::optional<Ink> tint;
  std::optional<std::string> portrait;
  std::optional<std::array<float, 2>> portrait_focus;
  yaml::Generic::Map meta;
  std::string path;  // project-relative, NFC
  bool link = true;
  std::vector<FamilyLink> family;
  std::optional<EntryName> name;
  bool operator==(const CodexEntry&) const = default;
};

}  // namespace zazuv

namespace zazuv::codex {

// A custom kind's slug when one is given, else the kind word.
std::string kind_label(CodexKind kind, const std::optional<std::string>& custom_kind);
std::string entry_kind_label(const CodexEntry& entry);

std::string_view relation_word(FamilyRelation relation);
std::optional<FamilyRelation> parse_relation(std::string_view word);

}  // namespace zazuv::codex
