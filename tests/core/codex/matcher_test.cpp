#include "core/codex/matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/text/char_class.hpp"

namespace zazuv::matcher {
namespace {

CodexEntry entry(std::string id, std::string title, std::vector<Alias> aliases = {}, bool link = true) {
  CodexEntry e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.aliases = std::move(aliases);
  e.link = link;
  return e;
}

Alias alias(std::string text, AliasCase c = AliasCase::auto_, bool disabled = false) {
  return Alias{std::move(text), c, disabled};
}

// The matched texts, in order.
std::vector<std::string> found(const std::vector<CodexEntry>& entries, std::string_view text) {
  const CodexMatcher m = build(patterns_from_entries(entries));
  std::vector<std::string> out;
  for (const NameMatch& match : find_all(m, text)) out.emplace_back(text.substr(match.start, match.end - match.start));
  return out;
}

std::vector<std::string> texts(const std::vector<NamePattern>& patterns) {
  std::vector<std::string> out;
  for (const auto& p : patterns) out.push_back(p.text);
  return out;
}

using Strings = std::vector<std::string>;

TEST(NameFold, CollapsesWhiteSpaceAfterNfc) {
  EXPECT_EQ(collapse_whitespace("  Anna \t\u00A0 Maria\u3000 Lee \n"), "Anna Maria Lee");
  EXPECT_EQ(collapse_whitespace("Jose\u0301"), "Jos\u00E9");
  EXPECT_EQ(collapse_whitespace(" \t "), "");
}

TEST(NameFold, MacronVariants) {
  EXPECT_EQ(macron_variants("Anna"), Strings{"Anna"});
  EXPECT_EQ(macron_variants("\u014Csaka"), (Strings{"\u014Csaka", "Osaka", "Ousaka"}));
  EXPECT_EQ(macron_variants("T\u014Dky\u014D"), (Strings{"T\u014Dky\u014D", "Tokyo", "Toukyou"}));
  EXPECT_EQ(macron_variants("\u0101\u0113\u012B\u016B"), (Strings{"\u0101\u0113\u012B\u016B", "aeiu", "aaeeiiuu"}));
}

TEST(NameFold, Utf16MeasuresAndOrder) {
  EXPECT_EQ(utf16_len("a\u00E9\U0001F600"), 4u);
  EXPECT_TRUE(utf16_cmp("abc", "abd") < 0);
  EXPECT_TRUE(utf16_cmp("ab", "abc") < 0);
  EXPECT_TRUE(utf16_cmp("abc", "abc") == 0);
  // U+FF5E sorts after an emoji by code point but before it by UTF-16 units.
  EXPECT_TRUE(utf16_cmp("\U0001F600", "\uFF5E") < 0);
}

TEST(Patterns, NamesOfShortAndUnlinkedEntriesAreSkipped) {
  const auto patterns = patterns_from_entries({
      entry("a1", "X"),
      entry("a2", "Jo"),
      entry("a3", "Hidden", {alias("Ghost")}, false),
      entry("a4", "Mira", {alias("Off", AliasCase::auto_, true), alias(" Mi  ra\tL ")}),
  });
  EXPECT_EQ(texts(patterns), (Strings{"Mi ra L", "Mira", "Jo"}));
}

TEST(Patterns, OwnerOfAnEqualText) {
  // Same title: the id that sorts first. Title beats an alias; an alias beats
  // the macron-free variant of another title.
  const auto patterns = patterns_from_entries({
      entry("zz", "Rose"),
      entry("aa", "Rose"),
      entry("b1", "Mara", {alias("Rose")}),
      entry("c1", "\u014Csaka"),
      entry("d1", "Dee", {alias("Osaka")}),
  });
  std::map<std::string, std::string> owner;
  for (const auto& p : patterns) owner[p.text] = p.entry_id;
  EXPECT_EQ(owner["Rose"], "aa");
  EXPECT_EQ(owner["Osaka"], "d1");
  EXPECT_EQ(owner["\u014Csaka"], "c1");
  EXPECT_EQ(owner["Ousaka"], "c1");
}

TEST(Patterns, SortedLongestFirstThenCaseRankThenText) {
  const auto patterns = patterns_from_entries({
      entry("e1", "bb", {alias("Abc", AliasCase::insensitive), alias("Zzz", AliasCase::sensitive), alias("aa")}),
  });
  EXPECT_EQ(texts(patterns), (Strings{"Zzz", "Abc", "aa", "bb"}));
}

TEST(Matching, WholeWordsAndIndonesianEndings) {
  const std::vector<CodexEntry> ann{entry("a", "Ann")};
  EXPECT_TRUE(found(ann, "Anna and Hannah").empty());
  EXPECT_EQ(found(ann, "Ann's cat, Ann. Ann"), (Strings{"Ann", "Ann", "Ann"}));
  EXPECT_EQ(found(ann, "rumah AnnNYA besar"), Strings{"Ann"});
  EXPECT_EQ(found(ann, "Annku"), Strings{"Ann"});
  EXPECT_TRUE(found(ann, "Annnyata").empty());
  EXPECT_TRUE(found(ann, "xAnn").empty());
  EXPECT_TRUE(found(ann, "Ann2").empty());
}

TEST(Matching, BoundariesBesideOtherScripts) {
  EXPECT_EQ(found({entry("t", "東京")}, "私は東京に行った"), Strings{"東京"});
  EXPECT_TRUE(found({entry("a", "Ann")}, "私はAnnです").empty());
  EXPECT_TRUE(found({entry("a", "Ann")}, "Аnn").empty());  // Cyrillic А is not A
  EXPECT_TRUE(found({entry("a", "Ann")}, "бAnn").empty());
  EXPECT_EQ(found({entry("a", "Ann")}, "«Ann»"), Strings{"Ann"});
  EXPECT_EQ(found({entry("m", "Миша")}, "и Миша, и"), Strings{"Миша"});
  EXPECT_TRUE(found({entry("m", "Миша")}, "Мишаня").empty());
  // The Indonesian endings follow Latin names only.
  EXPECT_TRUE(found({entry("m", "Миша")}, "Мишаnya").empty());
}

TEST(Matching, MacronNamesMatchThreeSpellings) {
  EXPECT_EQ(found({entry("t", "T\u014Dky\u014D")}, "T\u014Dky\u014D, Tokyo, Toukyou, Tokio"),
            (Strings{"T\u014Dky\u014D", "Tokyo", "Toukyou"}));
}

TEST(Matching, OverlappingNames) {
  EXPECT_EQ(found({entry("a", "Anna"), entry("b", "Anna Maria")}, "Anna Maria"), Strings{"Anna Maria"});
  EXPECT_EQ(found({entry("a", "Anna"), entry("b", "Maria Anna")}, "Maria Anna"), Strings{"Maria Anna"});
  EXPECT_EQ(found({entry("a", "Jo Anne"), entry("b", "Anne Marie")}, "Jo Anne Marie"), Strings{"Jo Anne"});
  EXPECT_EQ(found({entry("a", "Anna"), entry("b", "Anna Maria")}, "Anna Mar Anna"), (Strings{"Anna", "Anna"}));
}

TEST(Matching, CaseRules) {
  const std::vector<CodexEntry> e{
      entry("r", "Rose"),
      entry("n", "nell"),
      entry("k", "Kay", {alias("KGB", AliasCase::sensitive), alias("gus", AliasCase::insensitive),
                         alias("\u00C9mile", AliasCase::insensitive)}),
  };
  EXPECT_EQ(found(e, "ROSE Rose rose rOSE"), (Strings{"ROSE", "Rose"}));
  EXPECT_EQ(found(e, "Nell NELL nell"), (Strings{"Nell", "NELL", "nell"}));
  EXPECT_EQ(found(e, "KGB kgb Kgb"), Strings{"KGB"});
  EXPECT_EQ(found(e, "GUS Gus gus"), (Strings{"GUS", "Gus", "gus"}));
  EXPECT_EQ(found(e, "\u00C9mile \u00E9mile \u00C9MILE"), (Strings{"\u00C9mile", "\u00C9MILE"}));
}

TEST(Matching, CaseVariantsOfOneNameAreSeparatePatterns) {
  // The upper-case form is kept only by its own sensitive alias.
  const std::vector<CodexEntry> e{entry("a", "Bo", {alias("BO", AliasCase::sensitive)}), entry("b", "bo")};
  const CodexMatcher m = build(patterns_from_entries(e));
  std::vector<std::string> owners;
  const std::string text = "BO Bo bo";
  for (const auto& match : find_all(m, text)) owners.push_back(m.patterns[match.pattern].entry_id);
  EXPECT_EQ(owners, (Strings{"a", "a", "b"}));
}

TEST(Matching, NothingToFind) {
  EXPECT_TRUE(found({}, "Anna").empty());
  EXPECT_TRUE(found({entry("a", "Anna")}, "").empty());
  EXPECT_FALSE(build({}).searcher);
}

TEST(Matching, ManyPatternsSharingSuffixes) {
  // Names that are suffixes of one another all found through the automaton's links.
  const std::vector<CodexEntry> e{entry("1", "Ella"), entry("2", "Stella"), entry("3", "Estella"), entry("4", "la la")};
  EXPECT_EQ(found(e, "Estella, Stella, Ella; la la"), (Strings{"Estella", "Stella", "Ella", "la la"}));
}

// Every start tried against every name: what the searcher must agree with.
std::vector<NameMatch> every_start(const CodexMatcher& m, std::string_view text) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::vector<NameMatch> kept;
  for (std::size_t start = 0; start < text.size(); ++start) {
    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
      const std::string& name = m.patterns[p].text;
      if (text.size() - start < name.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) same = fold(text[start + k]) == fold(name[k]);
      const NameMatch raw{start, start + name.size(), p};
      if (same && accept_match(m, text, raw)) kept.push_back(raw);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const NameMatch& a, const NameMatch& b) {
    return a.start != b.start ? a.start < b.start : a.pattern < b.pattern;
  });
  std::vector<NameMatch> out;
  for (const NameMatch& match : kept) {
    if (out.empty() || match.start >= out.back().end) out.push_back(match);
  }
  return out;
}

// Names beginning with a word character are looked for only where a word
// can begin, the others anywhere; both must find what trying every start
// finds, also across the sixteen-byte steps of the scan, after characters
// of several bytes, and at both ends of the text.
TEST(Matching, AgreesWithTryingEveryStart) {
  const std::vector<CodexEntry> e{
      entry("1", "Kadra", {alias("Vel Mont"), alias("KA", AliasCase::sensitive)}),
      entry("2", "'Tis Old"),
      entry("3", "\u00C9mile", {alias("\u65E5\u672C")}),
      entry("4", "Anna", {alias("Anna Maria"), alias("nna")}),
      entry("5", "Bo7", {alias("Bo")}),
  };
  const CodexMatcher m = build(patterns_from_entries(e));
  const std::vector<std::string> texts{
      "Kadra",
      "xKadra Kadra, KADRA kadras Kadranya.",
      "\u00E9Kadra \u2014Kadra \u00C9mile\u00E9mile \u65E5\u672C\u8A9E \u65E5\u672C",
      "said 'Tis Old and 'tis old, x'Tis Old",
      "................Kadra...........Vel Mont.......Anna Maria....Anna Mar Anna, Bo7 Bo77 aBo7",
      std::string(15, ' ') + "Kadra" + std::string(11, '-') + "Anna" + std::string(16, 'x') + " nna",
      "KA ka Ka Kadra\xff" "Kadra \xc3" "Kadra",
      "Anna",
      "A",
      "Bo Bo7, Bo; boB bo\u00E9 Bo",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(find_all(m, text), every_start(m, text)) << text;
  }
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += i % 7 == 0 ? "Kadra " : i % 5 == 0 ? "\u00C9mile, " : "the harbour ";
  EXPECT_EQ(find_all(m, long_text), every_start(m, long_text));
  EXPECT_EQ(find_all(m, long_text).size(), 58u + 80u - 12u);
}

// More first byte pairs than the scan has buckets, names of two bytes, case
// changes within the first three bytes, a head of several bytes and names
// that begin alike: every name is found wherever it stands against the
// 32-byte steps of the scan.
TEST(Matching, ManyNameHeadsAtEveryStepOffset) {
  std::vector<CodexEntry> e;
  const std::vector<std::string> heads{"Ka", "Ve", "Mo", "Ti", "Br", "Ol", "Se", "Du", "Ri", "Qu", "Zo", "Ha"};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    e.push_back(entry("e" + std::to_string(i), heads[i] + "dra" + std::to_string(i), {alias(heads[i])}));
  }
  e.push_back(entry("mc", "McKay", {alias("mCk", AliasCase::sensitive)}));
  e.push_back(entry("em", "\u00C9mile", {alias("\u00C9m")}));
  e.push_back(entry("kk", "Kadrak"));
  const CodexMatcher m = build(patterns_from_entries(e));
  const std::vector<std::string> pieces{"Kadra0", "kadra0", "KA", "Ka", "McKay", "MCKAY", "mCk", "mck", "\u00C9mile",
                                        "\u00C9m", "\u00E9mile", "Kadrak", "Kadraks", "Zodra10", "Hadra11,", "Qu.",
                                        "\u00E9Kadra0", "xKa", "Bro", "Ti7"};
  for (std::size_t shift = 0; shift < 40; ++shift) {
    std::string text(shift, shift % 3 == 0 ? ' ' : '-');
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      text += pieces[(k + shift) % pieces.size()];
      text += k % 4 == 0 ? "  " : " the harbour, ";
    }
    EXPECT_EQ(find_all(m, text), every_start(m, text)) << "shift " << shift;
  }
}

// Names joining a built matcher, in place or through a fresh build (a
// byte no name held, a copy sharing the searcher), find just what building
// with all of them finds; the copy keeps finding what it found.
TEST(Matching, JoiningNamesFindWhatBuildingWithThemFinds) {
  const std::vector<CodexEntry> before{entry("1", "Kadra7", {alias("Velwick")}), entry("2", "Morsel", {alias("'Tis")})};
  const std::vector<std::vector<CodexEntry>> joining{
      {entry("3", "Kadra")},                           // ends inside a held name
      {entry("4", "Velwick Mont"), entry("5", "Ri")},  // longer than all, and two bytes
      {entry("6", "Quozan"), entry("7", "Bo")},        // new first pairs and bytes
      {entry("8", "MOR"), entry("9", "Tisvar")},
  };
  const std::string text =
      "Kadra7 met Kadra and Velwick Mont by Velwick; Ri, Morsel, MOR and 'Tis Tisvar. Quozan Bo rode off. " +
      std::string(40, '-') + " Kadra7 Kadras Kadra, Bo7 Bo Ri";
  for (const bool keep_copy : {false, true}) {
    std::vector<CodexEntry> all = before;
    CodexMatcher grown = build(patterns_from_entries(before));
    for (const std::vector<CodexEntry>& step : joining) {
      std::optional<CodexMatcher> copy;
      std::vector<NameMatch> copy_found;
      if (keep_copy) {
        copy = grown;
        copy_found = find_all(*copy, text);
      }
      HeldNames offered;
      for (const CodexEntry& e : step) offer_entry(offered, e);
      add_patterns(grown, patterns_of(offered));
      all.insert(all.end(), step.begin(), step.end());
      const CodexMatcher built = build(patterns_from_entries(all));
      EXPECT_EQ(grown.patterns, built.patterns);
      EXPECT_EQ(find_all(grown, text), find_all(built, text)) << step.front().title << keep_copy;
      EXPECT_EQ(find_all(grown, text), every_start(built, text)) << step.front().title << keep_copy;
      if (copy) EXPECT_EQ(find_all(*copy, text), copy_found) << step.front().title;
    }
  }
}

// A name at a place of the text always has its prefix held; one that is
// not there is mostly refused.
TEST(PlacePrefixesTest, HoldsEveryNameAtAPlace) {
  const std::string text = "Kadra met Vel Mont by the \u00C9mile stone;Ri walked. 'Tis";
  const PlacePrefixes prefixes(text);
  for (std::string_view name : {"kadra", "KADRA", "vel mont", "\u00C9mile", "ri", "the \u00C9mile", "'tis"}) {
    EXPECT_TRUE(prefixes.may_hold(name)) << name;
  }
  int refused = 0;
  for (std::string_view name : {"Morsel", "Tisvar", "Quozan", "Brenloth", "Olaney", "Dunpeth"}) {
    refused += prefixes.may_hold(name) ? 0 : 1;
  }
  EXPECT_GE(refused, 5);
}

// Slots in two blocks: each answers for its own text only, and a slot
// cleared or filled again forgets what it held.
TEST(PrefixColumnsTest, EachSlotAnswersForItsTextUntilFilledAgain) {
  PrefixColumns columns;
  columns.fill(0, "Kadra met the ferry");
  columns.fill(70, "Vel Mont and Velwick, by night");
  auto slots_of = [&](std::string_view name) {
    std::vector<std::uint64_t> bits;
    columns.may_hold(PlacePrefixes::key_of(name), bits);
    std::vector<std::size_t> out;
    for (std::size_t s = 0; s < bits.size() * 64; ++s) {
      if (bits[s / 64] >> (s % 64) & 1) out.push_back(s);
    }
    return out;
  };
  EXPECT_EQ(slots_of("kadra"), std::vector<std::size_t>{0});
  EXPECT_EQ(slots_of("Vel Mont"), std::vector<std::size_t>{70});
  EXPECT_EQ(slots_of("Velwick"), std::vector<std::size_t>{70});
  EXPECT_TRUE(slots_of("Quozan").empty());
  EXPECT_EQ(slots_of("K").size(), 128u);  // too short to tell: every slot of a block in use
  columns.fill(70, "Quozan rode");
  EXPECT_TRUE(slots_of("Velwick").empty());
  EXPECT_EQ(slots_of("quozan"), std::vector<std::size_t>{70});
  columns.clear(0);
  EXPECT_TRUE(slots_of("Kadra").empty());
}

TEST(Utf16Offset, CountsUnitsAndRestartsWhenMovedBack) {
  const std::string text = "a\U0001F600b\u00E9c";  // a(1) emoji(4 bytes, 2 units) b(1) é(2 bytes, 1) c
  Utf16Cursor cursor;
  EXPECT_EQ(utf16_offset(cursor, text, 1), 1u);
  EXPECT_EQ(utf16_offset(cursor, text, 5), 3u);
  EXPECT_EQ(utf16_offset(cursor, text, 8), 5u);
  EXPECT_EQ(utf16_offset(cursor, text, 9), 6u);
  EXPECT_EQ(utf16_offset(cursor, text, 5), 3u);
  EXPECT_EQ(cursor.byte, 5u);
  // Long ASCII runs and a character of several bytes after them.
  const std::string run = std::string(37, 'a') + "é" + std::string(20, 'b') + "😀" + "c";
  Utf16Cursor far;
  EXPECT_EQ(utf16_offset(far, run, 37), 37u);
  EXPECT_EQ(utf16_offset(far, run, 39), 38u);
  EXPECT_EQ(utf16_offset(far, run, 59), 58u);
  EXPECT_EQ(utf16_offset(far, run, run.size()), 61u);
}

// Characters counted one at a time as the editor decodes them.
std::size_t units_by_decoding(std::string_view text, std::size_t byte) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < byte;) {
    const text::Decoded d = text::decode_at(text, i);
    units += d.cp >= 0x10000 ? 2 : 1;
    i += d.len;
  }
  return units;
}

// Long mixed texts, malformed bytes among them, with characters of every
// length falling across the 32-byte runs the count takes at once: every
// place agrees with decoding character by character, whether the cursor
// walks on or starts afresh.
TEST(Utf16Offset, AgreesWithDecodingAcrossLongRuns) {
  const std::vector<std::string> pieces{"a",        "harbour ", "\u00E9",   "\u65E5",   "\U0001F600", "\xE0\xA0\x80",
                                        "\xED\x9F\xBF", "\xC2",     "\x80",     "\xE1\x80", "\xF0\x9F",   "\xC0\xAF",
                                        "\u0436",   "\uFFFD",   "\xEE\x80\x80", "\xFF",     std::string(33, 'x')};
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    while (text.size() < 300) text += pieces[next() % pieces.size()];
    // The character boundaries, a few of them skipped each step.
    std::vector<std::size_t> places{0};
    while (places.back() < text.size()) places.push_back(places.back() + text::decode_at(text, places.back()).len);
    Utf16Cursor walking;
    for (std::size_t k = 0; k < places.size(); k += 1 + next() % 5) {
      const std::size_t byte = places[k];
      const std::size_t want = units_by_decoding(text, byte);
      Utf16Cursor fresh;
      EXPECT_EQ(utf16_offset(fresh, text, byte), want) << round << " at " << byte;
      EXPECT_EQ(utf16_offset(walking, text, byte), want) << round << " at " << byte;
    }
  }
}

}  // namespace
}  // namespace zazuv::matcher
