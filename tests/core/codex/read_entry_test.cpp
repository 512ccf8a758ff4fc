/*
 * Tests turning parsed front matter into a codex entry, the order in which entries are listed, and
 * the resolving of image links. Reading does not fail on a bad value: the entry comes back with
 * that value left out or defaulted, and a text may be added to the warnings. The tests of reading
 * share one helper that fixes id, title and path, so only the extra keys differ.
 */
#include "core/codex/read_entry.hpp"

#include <gtest/gtest.h>

#include "base/yaml/reader.hpp"
#include "core/assets/image_link.hpp"

namespace zazuv::codex {
namespace {

yaml::Generic::Map map_of(std::string_view text) {
  auto v = yaml::parse(text);
  EXPECT_TRUE(v) << text;
  return yaml::to_generic_map(v->entries);
}

// The kind passed in stands for the folder's and wins over a `kind` key. The fixed path is the
// start of each warning and the base for relative portrait links.
CodexEntry read(std::string_view extra_yaml, Warnings& w, CodexKind kind = CodexKind::character) {
  return read_entry("cm3q8x1a", kind, std::nullopt, "Anna", "codex/characters/Anna.md", {},
                    map_of(extra_yaml), w);
}

TEST(ReadEntry, ReadsTheCodexKeys) {
  Warnings w;
  CodexEntry e = read(
      "kind: character\n"
      "aliases: [Bob, 42, true, { text: Rob, case: sensitive }, { text: Off, disabled: true }]\n"
      "summary: \"  two\n   words  \"\n"
      "tint: ' fuji '\n"
      "portrait: ../_assets/pics/anna.PNG\n"
      "portrait_focus: [-1, 0.456]\n"
      "link: false\n"
      "name: { culture: en, given: Anna, family: 7 }\n"
      "family: [{ relation: sibling, of: ' q7r2p4zz ' }]\n",
      w);
  EXPECT_TRUE(w.empty()) << w.front();
  ASSERT_EQ(e.aliases.size(), 5u);
  // Numbers and booleans in the list are taken as their text.
  EXPECT_EQ(e.aliases[1].text, "42");
  EXPECT_EQ(e.aliases[2].text, "true");
  EXPECT_EQ(e.aliases[3].case_, AliasCase::sensitive);
  EXPECT_TRUE(e.aliases[4].disabled);
  EXPECT_EQ(e.summary, "two words");
  EXPECT_EQ(e.tint, Ink::fuji);
  // Followed step by step from codex/characters, the link would lead to codex/_assets. A link
  // through an _assets folder is instead counted from the project root, and the extension may be
  // in capitals.
  EXPECT_EQ(e.portrait, "_assets/pics/anna.PNG");
  ASSERT_TRUE(e.portrait_focus);
  // Coordinates are held within range and rounded to two places: -1 becomes 0 and 0.456 becomes
  // 0.46.
  EXPECT_FLOAT_EQ((*e.portrait_focus)[0], 0.0f);
  EXPECT_FLOAT_EQ((*e.portrait_focus)[1], 0.46f);
  EXPECT_FALSE(e.link);
  ASSERT_TRUE(e.name);
  EXPECT_EQ(e.name->given, "Anna");
  // A number is not accepted as a part of a name, though it is as an alias, and it is left out
  // without a warning.
  EXPECT_EQ(e.name->family, std::nullopt);
  ASSERT_EQ(e.family.size(), 1u);
  EXPECT_EQ(e.family[0], (FamilyLink{FamilyRelation::sibling, "q7r2p4zz"}));
}

TEST(ReadEntry, BadValuesAreWarnedAboutAndLeftOut) {
  Warnings w;
  CodexEntry e = read(
      "kind: place\n"
      "aliases: [{ text: '  ' }, { text: Rob, case: Sensitive }]\n"
      "tint: purple\n"
      "portrait: _assets/notes.txt\n"
      "portrait_focus: [0.5, 0.5]\n"
      "link: 'no'\n"
      "summary: 12\n"
      "family: [{ relation: sibling, of: a }, { relation: sibling, of: a }, { relation: pal, of: b }]\n",
      w);
  // The whole list is compared, so it also shows what goes without a warning: the portrait that is
  // not an image, its focus, and the `link` given as text.
  const Warnings expected = {
      "codex/characters/Anna.md: `kind: place` ignored, the folder says character",
      "codex/characters/Anna.md: unknown tint ignored",
      "codex/characters/Anna.md: alias skipped: {\"text\":\"  \"}",
      "codex/characters/Anna.md: unknown alias case `Sensitive`",
      "codex/characters/Anna.md: a repeated family link skipped",
      "codex/characters/Anna.md: family item skipped: {\"of\":\"b\",\"relation\":\"pal\"}",
  };
  EXPECT_EQ(w, expected);
  EXPECT_EQ(e.kind, CodexKind::character);
  // The blank alias is dropped, but Rob is kept with the automatic case, since only his case
  // setting was wrong.
  ASSERT_EQ(e.aliases.size(), 1u);
  EXPECT_EQ(e.aliases[0].case_, AliasCase::auto_);
  EXPECT_FALSE(e.tint);
  EXPECT_FALSE(e.portrait);
  EXPECT_FALSE(e.portrait_focus);  // no focus without a portrait
  // 'no' in quotes is a text and not a boolean, so the default of true stands.
  EXPECT_TRUE(e.link);
  EXPECT_EQ(e.summary, "12");
  EXPECT_EQ(e.family.size(), 1u);

  Warnings w2;
  read("family: { relation: sibling }\n", w2);
  EXPECT_EQ(w2, Warnings{"codex/characters/Anna.md: `family` is not a list, ignored"});
}

TEST(SortEntries, KindsThenTitles) {
  auto entry = [](std::string id, CodexKind kind, std::string title, std::optional<std::string> slug = {}) {
    CodexEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.title = std::move(title);
    e.custom_kind = std::move(slug);
    return e;
  };
  std::vector<CodexEntry> entries = {
      entry("1", CodexKind::custom, "x", "zz"), entry("2", CodexKind::custom, "x", "a"),
      entry("3", CodexKind::custom, "x", "b"),  entry("4", CodexKind::lore, "L"),
      entry("5", CodexKind::character, "Beta"), entry("6", CodexKind::character, "alpha"),
      entry("7", CodexKind::character, "Alpha"), entry("8", CodexKind::place, "P"),
      entry("9", CodexKind::custom, "x", "aa"),
  };
  // Built-in kinds come first: character, place, lore. Custom kinds follow this list's order, b
  // before a, and slugs not in it come last by name, aa before zz. Alpha precedes alpha although
  // its id is higher and it was given later, so neither id nor input order decides there.
  sort_entries(entries, {{"b", "B", Ink::ai, true}, {"a", "A", Ink::ai, true}});
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "6", "5", "8", "4", "3", "2", "9", "1"}));
}

TEST(ImageLinks, ResolveLikeTheDocumentWouldSeeThem) {
  using assets::resolve_image_link;
  EXPECT_EQ(resolve_image_link("codex/entry.md", "../_assets/a.png"), "_assets/a.png");
  EXPECT_EQ(resolve_image_link("codex/entry.md", "_assets/a.png"), "_assets/a.png");
  // Outer spaces, angle brackets, the query and the fragment are removed, %20 is decoded, and
  // whatever stands before _assets is dropped.
  EXPECT_EQ(resolve_image_link("codex/entry.md", " <x/_assets/b%20c.png?x=1#f> "), "_assets/b c.png");
  EXPECT_EQ(resolve_image_link("codex/entry.md", "pic.png"), "codex/pic.png");
  // From codex, one step up is the project root and a second would leave the project. Absolute
  // paths, URLs, backslashes, broken percent escapes and hidden folders are refused below as well.
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "../../up.png"));
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "/abs.png"));
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "https://x/_assets/a.png"));
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "a\\b.png"));
  // Refused although it would end inside the project: no step up is allowed after _assets.
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "_assets/../a.png"));
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "%zz.png"));
  EXPECT_FALSE(resolve_image_link("codex/entry.md", "../.hidden/a.png"));
}

}  // namespace
}  // namespace zazuv::codex
