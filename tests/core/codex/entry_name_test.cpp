/*
 * Turns a generated name, a list of parts with a kind, a text and an optional native form, into
 * the name fields of an entry and into its aliases. part and name_of build the input, which
 * entry_name_of joins kind by kind and distinct_other_names splits into single names. texts
 * reduces the aliases to strings for comparing, and checks on the way that each one has automatic
 * case and is enabled.
 */
#include "core/codex/entry_name.hpp"

#include <gtest/gtest.h>

namespace zazuv::codex {
namespace {

NamePart part(NamePartKind kind, std::string text, std::optional<std::string> native = std::nullopt) {
  return NamePart{kind, std::move(text), std::move(native), "xx"};
}

GeneratedName name_of(std::vector<NamePart> parts) {
  GeneratedName n;
  n.culture = "xx";
  n.parts = std::move(parts);
  return n;
}

std::vector<std::string> texts(const std::vector<Alias>& aliases) {
  std::vector<std::string> out;
  for (const Alias& a : aliases) {
    EXPECT_EQ(a.case_, AliasCase::auto_);
    EXPECT_FALSE(a.disabled);
    out.push_back(a.text);
  }
  return out;
}

TEST(EntryName, JoinsThePartsOfEachKind) {
  const GeneratedName n = name_of({part(NamePartKind::given, "Anna"), part(NamePartKind::family, "Berg"),
                                   part(NamePartKind::given, "Maria"), part(NamePartKind::patronym, "Olsdotter")});
  const EntryName e = entry_name_of(n);
  EXPECT_EQ(e.culture, "xx");
  EXPECT_EQ(e.given, "Anna Maria");
  EXPECT_EQ(e.family, "Berg");
  EXPECT_EQ(e.single, std::nullopt);
  EXPECT_EQ(e.patronym, "Olsdotter");
  EXPECT_EQ(e.native, std::nullopt);
  // A name without parts has no native form either, though no part lacks one.
  EXPECT_EQ(entry_name_of(name_of({})).native, std::nullopt);
}

// Native parts in Han, kana or Hangul join without a space, as 田中 and ゆい give 田中ゆい, while a Latin
// one is set apart, as in 田中 Ken. The last case loses the whole native form because Yui has none.
TEST(EntryName, NativeFormOnlyWhenEveryPartHasOne) {
  struct Case {
    std::vector<NamePart> parts;
    std::optional<std::string> native;
  } cases[] = {
      {{part(NamePartKind::family, "Tanaka", "田中"), part(NamePartKind::given, "Yui", "ゆい")}, "田中ゆい"},
      {{part(NamePartKind::family, "Gim", "김"), part(NamePartKind::given, "Minji", "민지")}, "김민지"},
      {{part(NamePartKind::family, "Tanaka", "田中"), part(NamePartKind::given, "Ken", "Ken")}, "田中 Ken"},
      {{part(NamePartKind::family, "Tanaka", "田中"), part(NamePartKind::given, "Yui")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_name_of(name_of(c.parts)).native, c.native);
}

TEST(EntryName, OtherNamesSkipTheTitleShortPartsAndPatronyms) {
  const GeneratedName anna = name_of(
      {part(NamePartKind::given, "Anna"), part(NamePartKind::given, "Maria"), part(NamePartKind::family, "Berg")});
  // Only a text equal to the whole title is dropped, so the words of the title remain aliases,
  // each given name on its own.
  EXPECT_EQ(texts(distinct_other_names(anna, "Anna Maria Berg")), (std::vector<std::string>{"Anna", "Maria", "Berg"}));
  // Family names come last; repeats, the title, one-letter parts and
  // patronyms are no aliases; texts are trimmed.
  const GeneratedName mixed =
      name_of({part(NamePartKind::family, " Berg "), part(NamePartKind::given, "J"), part(NamePartKind::given, "Ola"),
               part(NamePartKind::patronym, "Olsson"), part(NamePartKind::given, "Ola"), part(NamePartKind::single, "Lo")});
  EXPECT_EQ(texts(distinct_other_names(mixed, "Lo")), (std::vector<std::string>{"Ola", "Berg"}));
}

}  // namespace
}  // namespace zazuv::codex
