/*
 * Pins the exact text written for an entry's front matter, since a changed order, quote or flow
 * form would alter files on disk. front_of parses YAML into a FrontMatter, and entry_front_matter
 * writes it back for a given kind and fallback title. The last test calls the writers of single
 * keys directly, where the edge cases are easier to reach.
 */
#include "core/codex/entry_yaml.hpp"

#include <gtest/gtest.h>

#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv::codex {
namespace {

// A failed read is reported but does not stop the test: the caller goes on with an empty
// FrontMatter, so its own comparison fails as well.
FrontMatter front_of(std::string_view yaml) {
  auto f = frontmatter::read_front_matter(yaml);
  EXPECT_TRUE(f) << f.error().text();
  return f ? *f : FrontMatter{};
}

// Keys in any order come out in the entry order, the codex keys in their own
// flow forms, the document keys and unknown keys after the meta block.
TEST(EntryFrontMatter, WritesTheEighteenKeysInOrder) {
  const FrontMatter f = front_of(
      "trashed_from: codex-character\nkeywords: [pilot]\nzeta: 1\nalpha: two\nmeta:\n  age: '34'\n"
      "family: [{of: q7r2p4zz, relation: sibling}]\nname: {given: Anna, culture: en, family: Berg}\n"
      "link: false\nportrait_focus: [0.5, 0.25]\nportrait: _assets/anna.png\ntint: fuji\n"
      "summary: A ferry pilot who never sleeps.\naliases: [Anna, {case: sensitive, text: Berg}]\n"
      "kind: place\ntitle: Anna Berg\nid: k3m9x2ab\ntarget: 0\nlabel: draft\n");
  // The kind argument wins over the `kind: place` that was read, while the title that was read
  // wins over the fallback.
  EXPECT_EQ(entry_front_matter(f, CodexKind::character, "fallback"),
            "---\n"
            "id: k3m9x2ab\n"
            "title: Anna Berg\n"
            "kind: character\n"
            "aliases: [Anna, { text: Berg, case: sensitive }]\n"
            "summary: A ferry pilot who never sleeps.\n"
            "tint: fuji\n"
            "portrait: _assets/anna.png\n"
            "portrait_focus: [0.5, 0.25]\n"
            "link: false\n"
            "name: { culture: en, given: Anna, family: Berg }\n"
            "family: [{ relation: sibling, of: q7r2p4zz }]\n"
            "meta:\n"
            "  age: '34'\n"
            "label: draft\n"
            "keywords: [pilot]\n"
            "target: 0\n"
            "alpha: two\n"
            "zeta: 1\n"
            "trashed_from: codex-character\n"
            "---\n");
}

TEST(EntryFrontMatter, FallbacksNullsAndValuesThatDoNotRead) {
  const FrontMatter f = front_of(
      "summary: null\nlink: null\nportrait_focus: [0.333, 2]\nkeywords: []\nmeta: {}\nname: {culture: en, extra: x}\n");
  // A null summary and the empty keywords and meta vanish, but an explicit null link is kept. The
  // focus is rounded to two decimals and held within 1, so 0.333 and 2 become 0.33 and 1. The
  // unknown key in name makes it lose the flow form and come out as a block that keeps the key.
  EXPECT_EQ(entry_front_matter(f, CodexKind::custom, "Gull"),
            "---\nid: ''\ntitle: Gull\nkind: custom\nportrait_focus: [0.33, 1]\nlink: null\n"
            "name:\n  culture: en\n  extra: x\n---\n");
  // Values of an unexpected shape are written back as they came, so a save does not lose what the
  // user typed.
  const FrontMatter odd = front_of("portrait_focus: [a, b]\naliases: Bob\nlink: true\n");
  EXPECT_EQ(entry_front_matter(odd, CodexKind::lore, "T"),
            "---\nid: ''\ntitle: T\nkind: lore\naliases: Bob\nportrait_focus: [a, b]\nlink: true\n---\n");
}

TEST(EntryFrontMatter, AliasAndCoordinateForms) {
  // An alias with default settings is a bare string; a mapping is used once the case or the
  // disabled flag differs, and names only what differs.
  EXPECT_EQ(aliases_yaml({{"Bob", AliasCase::auto_, false}, {"Rob", AliasCase::sensitive, false}}),
            "aliases: [Bob, { text: Rob, case: sensitive }]");
  EXPECT_EQ(aliases_yaml({{"Al: the elder", AliasCase::auto_, true}, {"Li", AliasCase::insensitive, true}}),
            "aliases: [{ text: 'Al: the elder', disabled: true }, { text: Li, case: insensitive, disabled: true }]");
  EXPECT_EQ(aliases_yaml({}), std::nullopt);
  EXPECT_EQ(family_yaml({}), std::nullopt);
  // Trailing zeros are dropped, and a tiny negative value gives 0 without a minus sign.
  const std::pair<float, std::string> coords[] = {{0.5f, "0.5"}, {1.0f, "1"}, {0.25f, "0.25"}, {0.0f, "0"},
                                                  {-0.001f, "0"}, {0.1f, "0.1"}};
  for (const auto& [c, text] : coords) EXPECT_EQ(format_coordinate(c), text) << c;
  EXPECT_EQ(portrait_focus_yaml(0.5f, 0.25f), "portrait_focus: [0.5, 0.25]");
  // An empty meta block is an empty string, unlike the empty lists above, which give no value.
  EXPECT_EQ(meta_block_yaml({}), "");
}

}  // namespace
}  // namespace zazuv::codex
