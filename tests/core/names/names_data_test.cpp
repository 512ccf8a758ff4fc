#include "core/names/names_data.hpp"

#include <gtest/gtest.h>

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
