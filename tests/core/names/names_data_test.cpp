#include "core/names/names_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "core/names/name_json.hpp"
#include "core/names/name_rng.hpp"

namespace zazuv {
namespace {

TEST(NameRngTest, SplitMix64FromSeedZero) {
  NameRng rng(0);
  EXPECT_EQ(rng.next_u64(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next_u64(), 0x6E789E6AA1B965F4ull);
}

TEST(NameRngTest, BelowIsTheHighHalfOfTheProduct) {
  NameRng a(7), b(7);
  for (std::uint64_t n : {1ull, 2ull, 3ull, 1000ull, 0xFFFFFFFFFFFFFFFFull}) {
    const std::uint64_t x = a.next_u64();
    const std::uint64_t want = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
    const std::uint64_t got = b.below(n);
    EXPECT_EQ(got, want);
    EXPECT_LT(got, n);
  }
  EXPECT_EQ(NameRng(3).below(0), 0u);
}

TEST(NamesDataTest, CarriedDataListsNineCulturesInCodeOrder) {
  const NamesInfo info = names::info(names::data());
  EXPECT_EQ(info.version, 1u);
  std::vector<std::string> codes;
  for (const CultureInfo& c : info.cultures) codes.push_back(c.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"ar", "en", "es", "id", "ja", "jv", "ko", "su", "zh"}));
  ASSERT_FALSE(info.sources.empty());
  std::set<std::string> named;
  for (const NameSource& s : info.sources) {
    EXPECT_FALSE(s.licence.empty()) << s.id;
    named.insert(s.cultures.begin(), s.cultures.end());
  }
  EXPECT_EQ(named.size(), 9u) << "every culture names its source";
  for (const CultureInfo& c : info.cultures) {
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
  EXPECT_EQ(info.cultures[2].families, 2u);  // es
  EXPECT_TRUE(info.cultures[4].macrons);     // ja
  EXPECT_EQ(info.cultures[4].order, NameOrder::family_given);
}

// What the rest of the program relies on in the carried lists.
TEST(NamesDataTest, CarriedListsAreHeaviestFirstWithoutRepeatsOrZeroWeights) {
  for (const auto& [code, c] : names::data().cultures) {
    for (const auto* list : {&c.given, &c.family, &c.single}) {
      std::set<std::string> seen;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const Name& n = (*list)[i];
        EXPECT_TRUE(seen.insert(n.t).second) << code << " repeats " << n.t;
        EXPECT_GT(n.w, 0u) << code << " " << n.t;
        if (i) {
          EXPECT_GE((*list)[i - 1].w, n.w) << code << " " << n.t;
        }
        EXPECT_EQ(n.g.has_value(), list != &c.family) << code << " " << n.t;
        if (code == "ja" || code == "ko" || code == "zh") {
          EXPECT_TRUE(n.n) << code << " " << n.t;
        }
      }
    }
  }
  const Culture& en = names::data().cultures.at("en");
  EXPECT_EQ(en.family.front().t, "Smith");
}

// The lists drawn from sources with frequencies: their full sizes, their
// own counts as weights, and the rows that show it.
TEST(NamesDataTest, ListsWithFrequenciesCarryTheirSourcesCounts) {
  const auto& cultures = names::data().cultures;
  struct Size {
    const char* code;
    std::size_t given, family;
  } sizes[] = {{"en", 400, 400}, {"es", 400, 400}, {"ja", 935, 700}};
  for (const Size& s : sizes) {
    const Culture& c = cultures.at(s.code);
    EXPECT_EQ(c.given.size(), s.given) << s.code;
    EXPECT_EQ(c.family.size(), s.family) << s.code;
  }
  struct Row {
    const char* code;
    bool family;
    std::size_t at;
    const char* t;
    std::optional<std::string> n;
    std::uint32_t w;
  } rows[] = {
      {"en", true, 0, "Smith", std::nullopt, 2442977},
      {"en", true, 399, "Higgins", std::nullopt, 79803},
      {"en", false, 1, "John", std::nullopt, 5144140},
      {"es", true, 0, "Garc\u00eda", std::nullopt, 1462696},
      {"es", false, 4, "Jos\u00e9", std::nullopt, 547142},
      {"ja", true, 0, "Sat\u014d", "\u4f50\u85e4", 1887000},
  };
  for (const Row& r : rows) {
    const Culture& c = cultures.at(r.code);
    const Name& name = (r.family ? c.family : c.given).at(r.at);
    EXPECT_EQ(name.t, r.t) << r.code << " " << r.at;
    EXPECT_EQ(name.n, r.n) << r.t;
    EXPECT_EQ(name.w, r.w) << r.t;
  }
  // Common and rare differ: the weights spread over the source's range.
  for (const char* code : {"en", "es"}) {
    const Culture& c = cultures.at(code);
    for (const auto* list : {&c.given, &c.family}) EXPECT_GT(list->front().w, 10 * list->back().w) << code;
  }
  EXPECT_GT(cultures.at("ja").family.front().w, 10 * cultures.at("ja").family.back().w);
  // The readings of the birth-order rule are sons' names of the list.
  const Culture& ja = cultures.at("ja");
  for (const char* reading : {"\u3044\u3061\u308d\u3046", "\u305f\u308d\u3046", "\u3058\u308d\u3046",
                              "\u3055\u3076\u308d\u3046", "\u3057\u308d\u3046", "\u3054\u308d\u3046"}) {
    const auto it = std::find_if(ja.given.begin(), ja.given.end(), [&](const Name& n) { return n.n == reading; });
    ASSERT_NE(it, ja.given.end()) << reading;
    EXPECT_EQ(it->g, NameGender::m) << it->t;
  }
}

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

  auto no_order = names::parse_names_data(
      R"({"v":1,"sources":[],"cultures":{"xx":{"name":"X","families":0,"macrons":false}}})");
  ASSERT_FALSE(no_order);
  EXPECT_NE(no_order.error().find("missing field `order`"), std::string::npos) << no_order.error();
  EXPECT_FALSE(names::parse_names_data("{"));
}

TEST(NamesDataTest, InfoSerialisesInItsKeyOrder) {
  NamesInfo info{1, {{"ar", "Arabic", NameOrder::given_family, 1, 2, 3, 0, false}},
                 {{"s", "T", "u", "MIT", {"ar"}}}};
  EXPECT_EQ(json::to_json(info),
            R"({"version":1,"cultures":[{"code":"ar","name":"Arabic","order":"given-family","families":1,)"
            R"("given":2,"family":3,"single":0,"macrons":false}],"sources":[{"id":"s","title":"T","url":"u",)"
            R"("licence":"MIT","cultures":["ar"]}]})");
}

}  // namespace
}  // namespace zazuv
