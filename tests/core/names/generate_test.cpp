/*
 * Exercises the name generator through generate, mostly on the carried data, and its ranking and
 * picking steps on a set of three names. filter_of builds a request and draw runs it, reporting an
 * error as a test failure. Since the names drawn depend on the data and the seed, the tests on
 * carried data check rules that hold for each name, such as its shape, culture and gender. The
 * tiny set is small enough to state the exact pools.
 */
#include "core/names/generate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/names/names_data.hpp"

namespace zazuv {
namespace {

// The count is not checked here, so that tests can ask for 0 or 101 and see the refusal. The
// default seed makes draws repeatable; pass nullopt to let the fallback seed given to generate
// take over.
NameFilter filter_of(std::vector<std::string> cultures, std::uint32_t count, std::optional<std::uint32_t> seed = 42) {
  NameFilter f;
  f.cultures = std::move(cultures);
  f.count = count;
  f.seed = seed;
  return f;
}

// 99 is the fallback seed and matters only for a filter without a seed. On an error the test has
// already failed, and the empty list merely lets it run to its end.
std::vector<GeneratedName> draw(const NameFilter& f) {
  auto r = names::generate(names::data(), f, 99);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : std::vector<GeneratedName>{};
}

// The last case has both a bad count and an unknown culture, which shows that the count is checked
// first.
TEST(GenerateTest, RefusesCountsAndUnknownCultures) {
  struct Case {
    NameFilter filter;
    std::string message;
  } cases[] = {
      {filter_of({}, 0), "invalid request: count 0 is not 1\u2013100"},
      {filter_of({}, 101), "invalid request: count 101 is not 1\u2013100"},
      {filter_of({"en", "xx"}, 5), "invalid request: unknown culture xx"},
      {filter_of({"xx"}, 0), "invalid request: count 0 is not 1\u2013100"},
  };
  for (const Case& c : cases) {
    auto r = names::generate(names::data(), c.filter, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Both ends of the range are allowed, and an empty list of cultures is a valid request.
  EXPECT_EQ(draw(filter_of({}, 1)).size(), 1u);
  EXPECT_EQ(draw(filter_of({}, 100)).size(), 100u);
}

TEST(GenerateTest, SameSeedSameNamesAndFallbackSeedOtherwise) {
  const NameFilter f = filter_of({}, 30, 1234);
  EXPECT_EQ(draw(f), draw(f));
  NameFilter unseeded = filter_of({"en"}, 20, std::nullopt);
  // Without a seed in the filter the third argument decides: 1 and 2 give different lists, and 1
  // again gives the first list, so nothing carries over between calls.
  auto a = names::generate(names::data(), unseeded, 1);
  auto b = names::generate(names::data(), unseeded, 2);
  auto a2 = names::generate(names::data(), unseeded, 1);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *a2);
}

TEST(GenerateTest, ShapesFollowTheCulture) {
  for (const GeneratedName& n : draw(filter_of({"ja", "ko", "zh"}, 40))) {
    EXPECT_EQ(n.order, NameOrder::family_given) << n.display;
    ASSERT_EQ(n.parts.size(), 2u);
    EXPECT_EQ(n.parts[0].kind, NamePartKind::family);
    EXPECT_EQ(n.parts[1].kind, NamePartKind::given);
    // The display follows the order of the parts, so the family name comes first here too.
    EXPECT_EQ(n.display, n.parts[0].text + " " + n.parts[1].text);
    EXPECT_TRUE(n.parts[0].native) << n.display;
  }
  for (const GeneratedName& n : draw(filter_of({"es"}, 40))) {
    ASSERT_EQ(n.parts.size(), 3u) << n.display;
    EXPECT_EQ(n.parts[0].kind, NamePartKind::given);
    EXPECT_EQ(n.parts[1].kind, NamePartKind::family);
    EXPECT_EQ(n.parts[2].kind, NamePartKind::family);
    // The two family names come from the same list, but one name must not take both places.
    EXPECT_NE(n.parts[1].text, n.parts[2].text);
    EXPECT_EQ(n.culture, "es");
  }
  for (const GeneratedName& n : draw(filter_of({"jv", "su"}, 40))) {
    ASSERT_EQ(n.parts.size(), 1u);
    EXPECT_EQ(n.parts[0].kind, NamePartKind::single);
    EXPECT_EQ(n.order, NameOrder::single);
    const Culture& c = names::data().cultures.at(n.culture);
    // The display of a single name is its spelling in the list, so the entry can be found by it.
    // An entry without a gender is reported as u.
    auto it = std::find_if(c.single.begin(), c.single.end(), [&](const Name& x) { return x.t == n.display; });
    ASSERT_NE(it, c.single.end());
    EXPECT_EQ(n.gender, it->g.value_or(NameGender::u));
  }
}

TEST(GenerateTest, RepeatedCulturesCountOnceAndNoDisplayRepeats) {
  // Naming a culture twice must not change the result. 100 names from one culture make an
  // accidental repeat likely if nothing prevents it.
  auto names = draw(filter_of({"en", "en"}, 100));
  std::set<std::string> displays;
  for (const auto& n : names) {
    EXPECT_EQ(n.culture, "en");
    EXPECT_TRUE(displays.insert(n.display).second) << n.display;
  }
}

TEST(GenerateTest, MaleFilterNeverGivesFemaleNames) {
  NameFilter f = filter_of({}, 100);
  f.gender = GenderFilter::m;
  // Unisex names must pass a male filter. The flag proves that they do turn up, which the loop
  // alone would not show; five seeds give them enough chances.
  bool saw_unisex = false;
  for (int seed = 0; seed < 5; ++seed) {
    f.seed = seed;
    for (const auto& n : draw(f)) {
      EXPECT_NE(n.gender, NameGender::f) << n.display;
      saw_unisex = saw_unisex || n.gender == NameGender::u;
    }
  }
  EXPECT_TRUE(saw_unisex);
}

TEST(GenerateTest, MixingCombinesTwoCultures) {
  NameFilter f = filter_of({"ja", "en"}, 40);
  f.mix = true;
  for (const auto& n : draw(f)) {
    ASSERT_TRUE(n.culture == "en+ja" || n.culture == "ja+en") << n.culture;
    const NamePart& given = *std::find_if(n.parts.begin(), n.parts.end(),
                                          [](const NamePart& p) { return p.kind == NamePartKind::given; });
    // The code before the plus sign is the culture of the given name, and the one after it that of
    // the family name.
    EXPECT_EQ(n.culture.substr(0, 2), given.culture);
    // The culture of the family name sets the order: "en+ja" has a Japanese family name and so
    // puts the family first.
    EXPECT_EQ(n.order, n.culture == "en+ja" ? NameOrder::family_given : NameOrder::given_family) << n.display;
  }
  // Names in jv have one part only, so en has no partner to mix with. Both cultures are then drawn
  // unmixed, and no code has a plus sign.
  f.cultures = {"en", "jv"};
  bool saw_single = false;
  for (const auto& n : draw(f)) {
    EXPECT_TRUE(n.culture == "en" || n.culture == "jv") << n.culture;
    saw_single = saw_single || n.culture == "jv";
  }
  EXPECT_TRUE(saw_single) << "mixing is off with one mixable culture";
}

TEST(GenerateTest, PinnedPartsAreKeptAndChooseFittingCultures) {
  NameFilter f = filter_of({"en", "jv"}, 20);
  // The first slot of FixedParts pins the given name and the second, used further down, the family
  // name.
  f.fixed = FixedParts{NamePart{NamePartKind::given, "Ada", std::nullopt, "en"}, std::nullopt};
  for (const auto& n : draw(f)) {
    EXPECT_EQ(n.parts[0].text, "Ada");
    EXPECT_EQ(n.culture, "en") << "jv has no given names";
  }
  f.fixed = FixedParts{std::nullopt, NamePart{NamePartKind::family, "Tanaka", "田中", "ja"}};
  f.cultures = {"ja"};
  for (const auto& n : draw(f)) {
    EXPECT_EQ(n.parts[0], (NamePart{NamePartKind::family, "Tanaka", "田中", "ja"}));
    // "Tanaka" and the space after it are 7 characters.
    EXPECT_EQ(n.display.substr(0, 7), "Tanaka ");
  }
}

// A tiny data set shows the exact pools.
NamesData three_names() {
  // One culture with three single names weighing 10, 5 and 1. Light has no gender, so that tests
  // can see how such a name is filtered.
  NamesData d;
  d.v = 1;
  Culture c;
  c.name = "T";
  c.order = NameOrder::single;
  c.families = 0;
  c.single = {{"Heavy", std::nullopt, NameGender::m, 10}, {"Mid", std::nullopt, NameGender::f, 5},
              {"Light", std::nullopt, std::nullopt, 1}};
  d.cultures["tt"] = c;
  return d;
}

TEST(GenerateTest, CommonnessRanksThePool) {
  const NamesData d = three_names();
  std::vector<const Name*> all;
  // The pool holds pointers into d, so d must outlive it.
  for (const Name& n : d.cultures.at("tt").single) all.push_back(&n);
  auto common = names::rank_pool(all, Commonness::common);
  ASSERT_EQ(common.size(), 1u);
  EXPECT_EQ(common[0].name->t, "Heavy");
  // Handed over out of order, yet the pool comes back heaviest first. Of three names, common keeps
  // the top one and rare the other two.
  auto rare = names::rank_pool({all[2], all[0], all[1]}, Commonness::rare);
  ASSERT_EQ(rare.size(), 2u);
  EXPECT_EQ(rare[0].name->t, "Mid");
  EXPECT_EQ(rare[1].name->t, "Light");
  // Mid weighs 5 in the data, but in the rare pool each name counts the same.
  EXPECT_EQ(rare[0].weight, 1u);
  auto any = names::rank_pool(all, Commonness::any);
  // With any, the names keep their own weights.
  EXPECT_EQ(any[0].weight, 10u);
  EXPECT_TRUE(names::rank_pool({}, Commonness::any).empty());

  NameRng rng(5);
  // An empty pool gives no pick instead of failing.
  EXPECT_FALSE(names::weighted_pick(rng, {}));
  std::map<std::string, int> seen;
  // Equal weights make about 100 picks each in 200. With the weights 5 and 1 from the data, Light
  // would come up about 33 times and miss the bound of 60.
  for (int i = 0; i < 200; ++i) seen[names::weighted_pick(rng, rare)->name->t]++;
  EXPECT_GT(seen["Mid"], 60);
  EXPECT_GT(seen["Light"], 60);
}

TEST(GenerateTest, FewerNamesWhenTheDataRunsOut) {
  const NamesData d = three_names();
  NameFilter f = filter_of({"tt"}, 10);
  auto r = names::generate(d, f, 0);
  ASSERT_TRUE(r);
  // Ten names are asked for and three exist. Names don't repeat, so a shorter list is a success,
  // not an error.
  EXPECT_EQ(r->size(), 3u);
  f.gender = GenderFilter::f;
  r = names::generate(d, f, 0);
  std::set<std::string> got;
  for (const auto& n : *r) got.insert(n.display);
  // Heavy is male and drops out. Light has no gender and passes the female filter.
  EXPECT_EQ(got, (std::set<std::string>{"Mid", "Light"}));
}

}  // namespace
}  // namespace zazuv
