#pragma once
// Reading a codex entry document's front matter into a CodexEntry. Reading
// never fails: a value that cannot be read is left out with a warning, and
// the entry is still listed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::codex {

using Warnings = std::vector<std::string>;

// The entry of a document. `meta` is the front matter's `meta` mapping and
// `extra` its other keys, where the codex keys live. Warnings begin with the
// path and ": ".
CodexEntry read_entry(std::string id, CodexKind kind, std::optional<std::string> custom_kind,
                      std::string title, std::string path, const yaml::Generic::Map& meta,
                      const yaml::Generic::Map& extra, Warnings& warnings);

// Each of these takes the value as found (null when the key is absent).
std::vector<Alias> read_aliases(const yaml::Generic* value, Warnings& warnings);
std::vector<FamilyLink> read_family(const yaml::Generic* value, std::string_view path, Warnings& warnings);
std::optional<std::array<float, 2>> read_portrait_focus(const yaml::Generic* value);
std::optional<std::string> normalise_summary(std::string_view text);
std::optional<Ink> read_tint(const yaml::Generic* value);
std::optional<EntryName> read_entry_name(const yaml::Generic* value);

// Characters, places, items, lore, then the declared custom kinds in the
// project's order, then undeclared custom kinds by slug; within a kind by
// title lower-cased, title, id. Stable.
void sort_entries(std::vector<CodexEntry>& entries, const std::vector<CodexKindDef>& kinds);

// The key of that order, for lists that carry entries inside other records.
struct EntryOrderKey {
  int group = 0;
  std::size_t position = 0;
  std::string slug;
  std::string lower_title;
  std::string title;
  std::string id;
  auto operator<=>(const EntryOrderKey&) const = default;
};
EntryOrderKey order_key(const CodexEntry& entry, const std::vector<CodexKindDef>& kinds);

}  // namespace zazuv::codex
