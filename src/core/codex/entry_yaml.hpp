#pragma once
// Writing a codex entry's front matter: the one-line forms of its codex keys
// and the whole block in the entry key order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::codex {

// The written value of one alias: its text alone when the case is auto and
// it is enabled, else a map of text, case (unless auto) and disabled (when
// true).
yaml::Generic alias_value(const Alias& alias);
yaml::Generic family_value(const std::vector<FamilyLink>& family);

// "aliases: [Bob, { text: Rob, case: sensitive }]"; none for no aliases.
std::optional<std::string> aliases_yaml(const std::vector<Alias>& aliases);
// "name: { culture: en, given: Anna, family: Berg }", the parts that are set.
std::string entry_name_yaml(const EntryName& name);
yaml::Generic entry_name_value(const EntryName& name);
// "family: [{ relation: sibling, of: q7r2p4zz }]"; none for no links.
std::optional<std::string> family_yaml(const std::vector<FamilyLink>& family);
// Two decimals at most, without trailing zeros: 0.5, 1, 0.25, 0.
std::string format_coordinate(float c);
std::string portrait_focus_yaml(float x, float y);
// "meta:" and one indented line per entry; empty for an empty map.
std::string meta_block_yaml(const yaml::Generic::Map& meta);
// The key's line as the YAML writer gives it (flow braces spaced), without
// a line break; none when the map lacks the key.
std::optional<std::string> extra_key_line(const yaml::Generic::Map& extra, std::string_view key);
// The whole fenced block of an entry of the kind; the fallback title stands
// in for a record without one. Aliases, a name and family links that read
// back exactly are written in their own flow forms; any other value of those
// keys as the YAML writer gives it.
std::string entry_front_matter(const FrontMatter& front, CodexKind kind, std::string_view fallback_title);

}  // namespace zazuv::codex
