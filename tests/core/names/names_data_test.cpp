/*
 * Checks the random stream behind the names, the reader and JSON form of the name data, and the
 * carried lists themselves. The tests on the lists go from general to particular: the summary,
 * then order and repeats, then sizes and chosen rows, and last a statistical check that draws
 * names with draw_part. Sizes, positions and weights are written out in tables here, so a change
 * to the carried data needs the same change in them. Later tests lean on the heaviest-first order
 * that an earlier one proves.
 */
#include "core/names/names_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "core/names/generate.hpp"
#include "core/names/name_json.hpp"
#include "core/names/name_rng.hpp"

namespace zazuv {
namespace {

// These are the well-known first outputs of SplitMix64 from state 0. They pin the generator,
// because another stream would give other names for the same seed.
TEST(NameRngTest, SplitMix64FromSeedZero) {
  NameRng rng(0);
  EXPECT_EQ(rng.next_u64(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next_u64(), 0x6E789E6AA1B965F4ull);
}

TEST(NameRngTest, BelowIsTheHighHalfOfTheProduct) {
  // Both generators start from the same seed. The first shows the raw number that the second uses
  // inside below, so below must take exactly one number per call or the later rounds fall out of
  // step.
  NameRng a(7), b(7);
  for (std::uint64_t n : {1ull, 2ull, 3ull, 1000ull, 0xFFFFFFFFFFFFFFFFull}) {
    const std::uint64_t x = a.next_u64();
    // Multiplying by n and keeping the upper 64 bits maps x into 0 to n - 1 without a division.
    // For n = 1 this gives 0, and for n = 2 it gives the top bit of x. The product needs 128 bits.
    const std::uint64_t want = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
    const std::uint64_t got = b.below(n);
    EXPECT_EQ(got, want);
    EXPECT_LT(got, n);
  }
  // No number is below 0, so the range check above can't cover this bound; the call returns 0.
  EXPECT_EQ(NameRng(3).below(0), 0u);
}

TEST(NamesDataTest, CarriedDataListsNineCulturesInCodeOrder) {
  const NamesInfo info = names::info(names::data());
  EXPECT_EQ(info.version, 1u);
  std::vector<std::string> codes;
  for (const CultureInfo& c : info.cultures) codes.push_back(c.code);
  // The positions used at the end of this test, 2 for es and 4 for ja, rely on this order.
  EXPECT_EQ(codes, (std::vector<std::string>{"ar", "en", "es", "id", "ja", "jv", "ko", "su", "zh"}));
  ASSERT_FALSE(info.sources.empty());
  // A set, so that a culture named by several sources counts once.
  std::set<std::string> named;
  for (const NameSource& s : info.sources) {
    EXPECT_FALSE(s.licence.empty()) << s.id;
    named.insert(s.cultures.begin(), s.cultures.end());
  }
  EXPECT_EQ(named.size(), 9u) << "every culture names its source";
  for (const CultureInfo& c : info.cultures) {
    // A culture has either single names or given and family names, not both. Its order must agree
    // with the lists it fills.
    const bool single = c.code == "jv" || c.code == "su";
    EXPECT_EQ(c.order == NameOrder::single, single) << c.code;
    if (single) {
      EXPECT_EQ(c.given, 0u);
      EXPECT_EQ(c.family, 0u);
      EXPECT_GT(c.single, 0u);
      EXPECT_EQ(c.families, 0u);
    } else {
      EXPECT_EQ(c.single, 0u) << c.code;
      EXPECT_GT(c.given, 0u) << c.code;
      EXPECT_GT(c.family, 0u) << c.code;
    }
  }
  // Two family names in each Spanish name.
  EXPECT_EQ(info.cultures[2].families, 2u);  // es
  EXPECT_TRUE(info.cultures[4].macrons);     // ja
  EXPECT_EQ(info.cultures[4].order, NameOrder::family_given);
}

// What the rest of the program relies on in the carried lists.
TEST(NamesDataTest, CarriedListsAreHeaviestFirstWithoutRepeatsOrZeroWeights) {
  for (const auto& [code, c] : names::data().cultures) {
    // Pointers are used so that the loop can tell below, by address, whether it is at the family
    // list.
    for (const auto* list : {&c.given, &c.family, &c.single}) {
      std::set<std::string> seen;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const Name& n = (*list)[i];
        EXPECT_TRUE(seen.insert(n.t).second) << code << " repeats " << n.t;
        EXPECT_GT(n.w, 0u) << code << " " << n.t;
        if (i) {
          // Equal weights are allowed next to each other, as in lists that carry no counts. Code
          // that takes the front as the heaviest and the back as the lightest relies on this
          // order.
          EXPECT_GE((*list)[i - 1].w, n.w) << code << " " << n.t;
        }
        // Given and single names must have a gender, and family names must not.
        EXPECT_EQ(n.g.has_value(), list != &c.family) << code << " " << n.t;
        if (code == "ja" || code == "ko" || code == "zh") {
          // In these three cultures a name needs its native spelling beside the Latin one.
          EXPECT_TRUE(n.n) << code << " " << n.t;
        }
      }
    }
  }
  const Culture& en = names::data().cultures.at("en");
  EXPECT_EQ(en.family.front().t, "Smith");
}

// Each culture's lists: their sizes, how the given (or single) names split
// by sex, whether the lists carry their source's counts, and rows that show
// the source.
TEST(NamesDataTest, EveryCultureHasItsSizesSexesAndTellingNames) {
  // The numbers m, f and u add up to the size of the list they split: for ar 201 + 188 + 11 = 400,
  // and for su, which has single names, 94 + 93 = 187. A change to one of them needs a change to
  // the size as well.
  struct Row {
    const char* code;
    std::size_t given, family, single;
    std::size_t m, f, u;  // of the given names, or of the single names
    bool given_weighed, family_weighed;
  } rows[] = {
      {"ar", 400, 76, 0, 201, 188, 11, true, false},  {"en", 400, 400, 0, 185, 206, 9, true, true},
      {"es", 400, 400, 0, 181, 219, 0, true, true},   {"id", 400, 256, 0, 200, 200, 0, false, false},
      {"ja", 935, 700, 0, 694, 234, 7, false, true},  {"jv", 0, 0, 500, 250, 250, 0, false, false},
      {"ko", 400, 118, 0, 154, 172, 74, true, true},  {"su", 0, 0, 187, 94, 93, 0, false, false},
      {"zh", 183, 240, 0, 93, 90, 0, true, true},
  };
  const auto& cultures = names::data().cultures;
  // Makes sure that no culture is left without a row. A row with an unknown code would make at()
  // throw.
  ASSERT_EQ(cultures.size(), std::size(rows));
  // The lists run from heaviest to lightest, so comparing the two ends is enough to see whether
  // the weights differ at all. The check for an empty list comes first because front() and back()
  // need an element.
  auto weighed = [](const std::vector<Name>& list) {
    return !list.empty() && list.front().w > list.back().w;
  };
  for (const Row& r : rows) {
    const Culture& c = cultures.at(r.code);
    EXPECT_EQ(c.given.size(), r.given) << r.code;
    EXPECT_EQ(c.family.size(), r.family) << r.code;
    EXPECT_EQ(c.single.size(), r.single) << r.code;
    std::size_t m = 0, f = 0, u = 0;
    // Takes the single names where there are any and the given names otherwise. A name without a
    // gender would be counted under u.
    for (const Name& n : c.single.empty() ? c.given : c.single) {
      (n.g == NameGender::m ? m : n.g == NameGender::f ? f : u) += 1;
    }
    EXPECT_EQ(std::make_tuple(m, f, u), std::make_tuple(r.m, r.f, r.u)) << r.code;
    EXPECT_EQ(weighed(c.single.empty() ? c.given : c.single), r.given_weighed) << r.code;
    EXPECT_EQ(weighed(c.family), r.family_weighed) << r.code;
  }

  // The field at is the position in the list counted from the heaviest, so a name added above a
  // row shifts it. The row for 399 is the last of the 400 English family names and pins where the
  // list is cut off.
  struct Telling {
    const char* code;
    NamePartKind kind;
    std::size_t at;
    const char* t;
    std::optional<std::string> n;
    std::optional<NameGender> g;
    std::uint32_t w;
  } telling[] = {
      {"en", NamePartKind::family, 0, "Smith", std::nullopt, std::nullopt, 2442977},
      {"en", NamePartKind::family, 399, "Higgins", std::nullopt, std::nullopt, 79803},
      {"en", NamePartKind::given, 1, "John", std::nullopt, NameGender::m, 5144140},
      {"es", NamePartKind::family, 0, "Garc\u00eda", std::nullopt, std::nullopt, 1462696},
      {"es", NamePartKind::given, 4, "Jos\u00e9", std::nullopt, NameGender::m, 547142},
      {"ja", NamePartKind::family, 0, "Sat\u014d", "\u4f50\u85e4", std::nullopt, 1887000},
      // Statistics Korea: 정 adds up 鄭, 丁 and 程; the commonest surnames in
      // the spellings their bearers use.
      {"ko", NamePartKind::family, 0, "Kim", "\uae40", std::nullopt, 10689959},
      {"ko", NamePartKind::family, 1, "Lee", "\uc774", std::nullopt, 7306828},
      {"ko", NamePartKind::family, 2, "Park", "\ubc15", std::nullopt, 4192074},
      {"ko", NamePartKind::family, 3, "Jung", "\uc815", std::nullopt, 2407365},
      {"ko", NamePartKind::family, 4, "Choi", "\ucd5c", std::nullopt, 2340509},
      {"ko", NamePartKind::given, 1, "Minjun", "\ubbfc\uc900", NameGender::m, 41334},
      // Taiwan's register: 黃 with its variant 黄; the commonest woman's name.
      {"zh", NamePartKind::family, 0, "Chen", "\u9673", std::nullopt, 2618994},
      {"zh", NamePartKind::family, 2, "Huang", "\u9ec3", std::nullopt, 1437339},
      {"zh", NamePartKind::given, 0, "Shufen", "\u6dd1\u82ac", NameGender::f, 31879},
      // Israel's CBS: מוחמד and מחמד both count for محمد.
      {"ar", NamePartKind::given, 0, "Muhammad", "\u0645\u062d\u0645\u062f", NameGender::m, 130153},
      {"ar", NamePartKind::family, 0, "Idris", "\u0627\u062f\u0631\u064a\u0633", std::nullopt, 1},
  };
  for (const Telling& r : telling) {
    // The kind selects one of the culture's three lists, and at() throws if the list is too short
    // for the position.
    const Name& name = names::list_of_kind(cultures.at(r.code), r.kind).at(r.at);
    EXPECT_EQ(name.t, r.t) << r.code << " " << r.at;
    EXPECT_EQ(name.n, r.n) << r.t;
    EXPECT_EQ(name.g, r.g) << r.t;
    EXPECT_EQ(name.w, r.w) << r.t;
  }

  // Names found anywhere in their list, with the sex they are drawn for.
  struct Anywhere {
    const char* code;
    NamePartKind kind;
    const char* t;
    std::optional<NameGender> g;
  } anywhere[] = {
      {"ko", NamePartKind::given, "Jiwon", NameGender::u},       // either sex
      {"ko", NamePartKind::given, "Ha-eun", NameGender::f},      // not Haeun, which is 해운
      {"ko", NamePartKind::given, "Yeon-u", NameGender::u},      // not Yeonu, which reads 여누 too
      {"zh", NamePartKind::given, "Jiahao", NameGender::m},      // 家豪
      {"zh", NamePartKind::family, "Zeng", std::nullopt},        // 曾 as a surname, not Ceng
      {"zh", NamePartKind::family, "Ouyang", std::nullopt},      // a double surname
      {"ar", NamePartKind::given, "Batul", NameGender::f},       // was Btol
      {"ar", NamePartKind::given, "Fatima", NameGender::f},      //
      {"ar", NamePartKind::family, "Achour", std::nullopt},      // was AIshoar
      {"ar", NamePartKind::family, "Ben Achour", std::nullopt},  //
      {"su", NamePartKind::single, "Ayu", NameGender::f},        // Sundanese women
  };
  for (const Anywhere& r : anywhere) {
    const auto& list = names::list_of_kind(cultures.at(r.code), r.kind);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Name& n) { return n.t == r.t; });
    // Has to stop the test, because the iterator is used on the next line.
    ASSERT_NE(it, list.end()) << r.code << " " << r.t;
    EXPECT_EQ(it->g, r.g) << r.t;
  }
  // Latin spellings read as names: a capital only at the start of a word.
  for (const auto& [code, c] : cultures) {
    for (const auto* list : {&c.given, &c.family, &c.single}) {
      for (const Name& n : *list) {
        // Starts at the second byte, since a name may begin with a capital. The bytes of letters
        // outside ASCII never fall between A and Z, so accented capitals are not looked at.
        for (std::size_t i = 1; i < n.t.size(); ++i) {
          const char prev = n.t[i - 1];
          if (n.t[i] >= 'A' && n.t[i] <= 'Z' && prev != ' ' && prev != '-' && prev != '\'') {
            // A capital elsewhere is accepted only in English names starting with "Mc". Searching
            // backwards from position 0 tests just the start of the name.
            EXPECT_TRUE(code == "en" && n.t.rfind("Mc", 0) == 0) << code << " " << n.t;
          }
        }
      }
    }
  }

  // The readings of the birth-order rule are sons' names of the list.
  const Culture& ja = cultures.at("ja");
  for (const char* reading : {"\u3044\u3061\u308d\u3046", "\u305f\u308d\u3046", "\u3058\u308d\u3046",
                              "\u3055\u3076\u308d\u3046", "\u3057\u308d\u3046", "\u3054\u308d\u3046"}) {
    // Compares the native spelling, not the Latin one, as these readings are written in kana.
    const auto it = std::find_if(ja.given.begin(), ja.given.end(), [&](const Name& n) { return n.n == reading; });
    ASSERT_NE(it, ja.given.end()) << reading;
    EXPECT_EQ(it->g, NameGender::m) << it->t;
  }
}

// In every list that carries counts, "common" draws clearly heavier names
// than "rare", for either sex (Taiwan's 100 names of each sex span the least:
// 31,879 to 4,094 bearers).
TEST(NamesDataTest, CommonAndRareDifferInEveryWeighedList) {
  // For each list with counts, 200 common and 200 rare draws are made, and the average weight of
  // the names is compared.
  const NamesData& data = names::data();
  std::size_t weighed_lists = 0;
  for (const auto& [code, c] : data.cultures) {
    for (NamePartKind kind : {NamePartKind::given, NamePartKind::family, NamePartKind::single}) {
      const auto& list = names::list_of_kind(c, kind);
      // In a flat list common and rare can't differ in weight, so there is nothing to measure.
      if (list.empty() || list.front().w == list.back().w) continue;
      ++weighed_lists;
      // Family names have no gender, so one pass is enough; the other kinds are drawn once for
      // each sex.
      const std::vector<GenderFilter> genders =
          kind == NamePartKind::family ? std::vector{GenderFilter::any} : std::vector{GenderFilter::m, GenderFilter::f};
      for (GenderFilter gender : genders) {
        // Each call starts a new generator from the same seed, so the two averages don't depend on
        // the order of the calls and are the same in each run.
        auto mean_weight = [&](Commonness commonness) {
          NameRng rng(11);
          std::uint64_t sum = 0;
          std::set<std::string> seen;
          for (int i = 0; i < 200; ++i) {
            const auto part = names::draw_part(rng, data, code, kind, {}, gender, commonness);
            // If nothing can be drawn the average is 0. When that happens for common the
            // comparison below fails, even if rare is 0 as well, since 0 is not greater than 0.
            if (!part) return 0.0;
            // A drawn part has the text but not the weight, so the weight is looked up. Spellings
            // don't repeat within a list, which makes the entry found the right one.
            const auto it = std::find_if(list.begin(), list.end(), [&](const Name& n) { return n.t == part->text; });
            sum += it->w;
            seen.insert(part->text);
          }
          // An average could look right with one heavy name drawn again and again, so more than
          // five different names must turn up.
          EXPECT_GT(seen.size(), 5u) << code << " draws a handful of names only";
          return static_cast<double>(sum) / 200;
        };
        const double common = mean_weight(Commonness::common), rare = mean_weight(Commonness::rare);
        EXPECT_GT(common, 1.5 * rare) << code << " list " << static_cast<int>(kind) << " gender "
                                    << static_cast<int>(gender);
      }
    }
  }
  // Guards against a test that passes because lists were skipped. The number equals the true flags
  // in the table of the test on sizes: ar 1, en 2, es 2, ja 1, ko 2 and zh 2.
  EXPECT_EQ(weighed_lists, 10u);  // ar given; en, es, ko, zh given and family; ja family
}

// Shows which keys may be left out. A name without "w" weighs 1, one without "n" or "g" has none,
// and a culture without lists gets empty ones. The unknown key "extra" is passed over.
TEST(NamesDataTest, ReaderDefaultsAndRequiredKeys) {
  auto d = names::parse_names_data(
      R"({"v":1,"sources":[],"extra":true,"cultures":{"xx":{"name":"X","order":"single","families":0,"macrons":false,)"
      R"("single":[{"t":"A"},{"t":"B","n":"b","g":"f","w":5}]},"yy":{"name":"Y","order":"given-family","families":1,"macrons":false}}})");
  ASSERT_TRUE(d) << d.error();
  const Culture& xx = d->cultures.at("xx");
  ASSERT_EQ(xx.single.size(), 2u);
  EXPECT_EQ(xx.single[0], (Name{"A", std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(xx.single[1], (Name{"B", "b", NameGender::f, 5}));
  EXPECT_TRUE(d->cultures.at("yy").given.empty());
  EXPECT_TRUE(d->cultures.at("yy").family.empty());

  // The order has no default, and the error has to name the missing key.
  auto no_order = names::parse_names_data(
      R"({"v":1,"sources":[],"cultures":{"xx":{"name":"X","families":0,"macrons":false}}})");
  ASSERT_FALSE(no_order);
  EXPECT_NE(no_order.error().find("missing field `order`"), std::string::npos) << no_order.error();
  // JSON that breaks off gives an error result too.
  EXPECT_FALSE(names::parse_names_data("{"));
}

TEST(NamesDataTest, InfoSerialisesInItsKeyOrder) {
  // The numbers 1, 2, 3 and 0 are families, given, family and single in that order. They all
  // differ, so two swapped fields would show in the text.
  NamesInfo info{1, {{"ar", "Arabic", NameOrder::given_family, 1, 2, 3, 0, false}},
                 {{"s", "T", "u", "MIT", {"ar"}}}};
  // Compared as text, so the order of the keys and the absence of blanks count, not just the
  // values.
  EXPECT_EQ(json::to_json(info),
            R"({"version":1,"cultures":[{"code":"ar","name":"Arabic","order":"given-family","families":1,)"
            R"("given":2,"family":3,"single":0,"macrons":false}],"sources":[{"id":"s","title":"T","url":"u",)"
            R"("licence":"MIT","cultures":["ar"]}]})");
}

}  // namespace
}  // namespace zazuv
