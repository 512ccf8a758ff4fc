/*
 * Checks the table of naming rules and the names suggested for one role in a family. A test builds
 * a request, changes its rules or members, and sends it through run, which calls family::suggest
 * with the fixture names and a fixed seed. The reply has three parts that are checked together:
 * the names, the part kinds derived from the family, and notes on rules that could not be met.
 * Later steps in a test often reuse the request left by earlier ones, so their order matters.
 */
#include "core/family/suggest.hpp"

#include <gtest/gtest.h>

#include "core/family/family_json.hpp"
#include "family_fixture.hpp"

namespace zazuv {
namespace {

using testing::en_name;
using testing::part;
using testing::person_of;
using testing::request_for;
using K = NamePartKind;

// The function-local static is built on first use and then shared by the tests as const data, so a
// test must vary its request and not the names.
const NamesData& fixture_names() {
  static const NamesData d = testing::family_names();
  return d;
}

// A refusal is recorded as a test failure with its message, and an empty suggestion is returned,
// so the caller never dereferences a missing result. Requests that should be refused call
// family::suggest directly instead.
FamilySuggestion run(const FamilyRequest& r) {
  auto s = family::suggest(fixture_names(), family::rules(), r, 1);
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? *s : FamilySuggestion{};
}

std::vector<std::string> texts_of_kind(const GeneratedName& n, K kind) {
  std::vector<std::string> out;
  for (const auto& p : n.parts)
    if (p.kind == kind) out.push_back(p.text);
  return out;
}

TEST(FamilyRulesTest, CarriedRulesAndDefaults) {
  const RulesData& r = family::rules();
  EXPECT_EQ(r.v, 1u);
  EXPECT_EQ(r.cultures.size(), 9u);
  const CultureRules fr = family::rules_for(r, "fr");
  // The culture fr yields plain defaults, so a lookup answers with usable rules: no shared
  // surname, and a spouse who takes the name.
  EXPECT_EQ(fr, CultureRules{});
  EXPECT_EQ(fr.surname, SurnameRule::none);
  EXPECT_EQ(fr.spouse, SpouseRule::takes);
  const CultureRules en = family::rules_for(r, "en");
  EXPECT_EQ(en.surname, SurnameRule::shared);
  EXPECT_FALSE(en.reading || en.generation || en.nasab);
  EXPECT_TRUE(en.birth_order.empty() && en.lines.empty());
  const CultureRules ja = family::rules_for(r, "ja");
  // Entry 0 is for the eldest and entry 4 for the fifth, and each entry lists alternatives, two
  // for the eldest. BirthOrderReadingAndGeneration relies on entry 4.
  ASSERT_EQ(ja.birth_order.size(), 5u);
  EXPECT_EQ(ja.birth_order[0], (std::vector<std::string>{"いちろう", "たろう"}));
  EXPECT_EQ(ja.birth_order[4], (std::vector<std::string>{"ごろう"}));
  // Each style is a pair of particles, the male form first: bin for a son and binti for a
  // daughter.
  EXPECT_EQ(family::rules_for(r, "ar").nasab, (Nasab{{"bin", "binti"}, {"ibn", "bint"}}));
  EXPECT_EQ(family::rules_for(r, "id").lines, (std::vector<LineRule>{LineRule::clan, LineRule::patronym}));
  EXPECT_EQ(family::rules_for(r, "es").spouse, SpouseRule::keeps);
  // Enum spellings are case-sensitive: "Shared" with a capital makes the whole parse fail and does
  // not fall back to a default.
  EXPECT_FALSE(family::parse_rules_data(R"({"v":1,"cultures":{"x":{"surname":"Shared"}}})"));
}

TEST(FamilySuggestTest, Refusals) {
  const GeneratedName john = en_name(NameGender::m, "John", "Smith");
  struct Case {
    FamilyRequest request;
    std::string message;
  };
  std::vector<Case> cases;
  // Zero and 21 lie just outside the accepted range; the two ends, 1 and 20, are run after the
  // loop.
  cases.push_back({request_for(john, FamilyRole::sibling, 0), "count 0 is not 1\u201320"});
  cases.push_back({request_for(john, FamilyRole::sibling, 21), "count 21 is not 1\u201320"});
  // An unknown culture is refused wherever it appears: in the request itself, in the rule for the
  // child's culture, or in a single name part of an existing member.
  auto r = request_for(john, FamilyRole::sibling);
  r.culture = "xx";
  cases.push_back({r, "unknown culture xx"});
  r = request_for(john, FamilyRole::sibling);
  r.rules.child_culture = "yy";
  cases.push_back({r, "unknown culture yy"});
  r = request_for(john, FamilyRole::sibling);
  r.members.push_back({FamilyRole::father, std::nullopt, en_name(NameGender::m, "Tom", "Smith")});
  r.members[0].name.parts[1].culture = "zz";
  cases.push_back({r, "unknown culture zz"});
  // A patronym alone does not count as a name to work from, so this person is refused even though
  // the parts list has an entry.
  cases.push_back({request_for(person_of(NameGender::m, {part(K::patronym, "bin Yusuf", "ar")}), FamilyRole::father),
                   "the person has no name parts"});
  cases.push_back({request_for(john, FamilyRole::grandparent), "a grandparent needs a side"});
  // The side rule works both ways: a grandparent must have one, and a father with one is refused.
  r = request_for(john, FamilyRole::father);
  r.side = FamilySide::paternal;
  cases.push_back({r, "only a grandparent has a side"});
  for (const Case& c : cases) {
    auto s = family::suggest(fixture_names(), family::rules(), c.request, 1);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(s.error().text(), c.message);
  }
  EXPECT_EQ(run(request_for(john, FamilyRole::sibling, 1)).names.size(), 1u);
  // The count is an upper limit, not a promise, because the names left to draw can run out first.
  EXPECT_LE(run(request_for(john, FamilyRole::sibling, 20)).names.size(), 20u);
}

TEST(FamilySuggestTest, SameSeedSameNamesAndNoRepeatsOfTheFamily) {
  // Asking for 20 exceeds the stock of given names, so a name already in the family would very
  // likely show up if it were not excluded.
  auto r = request_for(en_name(NameGender::m, "John", "Smith"), FamilyRole::sibling, 20);
  r.members.push_back({FamilyRole::sibling, std::nullopt, en_name(NameGender::f, "Mary", "Smith")});
  const auto a = run(r);
  EXPECT_EQ(a.names, run(r).names);
  // The loop below checks nothing when there are no names, so an empty result has to fail here.
  ASSERT_FALSE(a.names.empty());
  for (const auto& n : a.names) {
    EXPECT_NE(n.parts[0].text, "John");
    EXPECT_NE(n.parts[0].text, "Mary");
    EXPECT_EQ(n.parts[1].text, "Smith");
  }
  EXPECT_LE(a.names.size(), 3u) << "five given names less the two taken";
}

TEST(FamilySuggestTest, SharedSurnameAndKeepingOnesOwn) {
  auto r = request_for(en_name(NameGender::m, "John", "Smith"), FamilyRole::mother);
  auto kept = run(r);
  ASSERT_FALSE(kept.names.empty());
  for (const auto& n : kept.names) EXPECT_EQ(texts_of_kind(n, K::family), std::vector<std::string>{"Smith"});
  EXPECT_EQ(kept.derived, std::vector<NamePartKind>{K::family});
  // With keep_surname the mother's surname is drawn and not copied, so derived becomes empty. A
  // draw may still hit Smith by chance, which is why one different surname among the results is
  // enough.
  r.rules.keep_surname = true;
  r.count = 20;
  auto own = run(r);
  bool other = false;
  for (const auto& n : own.names) other = other || texts_of_kind(n, K::family)[0] != "Smith";
  EXPECT_TRUE(other);
  EXPECT_TRUE(own.derived.empty());
}

TEST(FamilySuggestTest, RulesCultureOrdersNamesDrawnElsewhere) {
  auto r = request_for(person_of(NameGender::m, {part(K::family, "Tanaka", "ja", "田中"), part(K::given, "Ken", "ja")},
                                 NameOrder::family_given),
                       FamilyRole::sibling);
  // Given names now come from en while the family name and the order stay with the Japanese
  // person. The result is "Tanaka" followed by an English given name, and its culture reads
  // "en+ja" although the ja part stands first.
  r.culture = "en";
  auto s = run(r);
  ASSERT_FALSE(s.names.empty());
  for (const auto& n : s.names) {
    EXPECT_EQ(n.order, NameOrder::family_given);
    EXPECT_EQ(n.parts[0].text, "Tanaka");
    EXPECT_EQ(n.parts[1].culture, "en");
    EXPECT_EQ(n.culture, "en+ja");
    EXPECT_EQ(n.display, "Tanaka " + n.parts[1].text);
  }
}

TEST(FamilySuggestTest, PaternalMotherDrawsAnotherFamilyName) {
  auto r = request_for(person_of(NameGender::m, {part(K::family, "Kim", "ko"), part(K::given, "Minho", "ko")}),
                       FamilyRole::mother, 20);
  auto s = run(r);
  ASSERT_FALSE(s.names.empty());
  // Here the mother keeps a surname of her own, so the child's Kim must be left out of the draw
  // altogether; twenty requested names give a slip more chances to show.
  for (const auto& n : s.names) EXPECT_NE(texts_of_kind(n, K::family)[0], "Kim");
}

TEST(FamilySuggestTest, DoubleSurnamesOfAChild) {
  const GeneratedName juan = person_of(NameGender::m, {part(K::given, "Juan", "es"), part(K::family, "García", "es"),
                                                       part(K::family, "López", "es")});
  auto r = request_for(juan, FamilyRole::child);
  r.members.push_back({FamilyRole::spouse, std::nullopt,
                       person_of(NameGender::f, {part(K::given, "Ana", "es"), part(K::family, "Pérez", "es"),
                                                 part(K::family, "Sánchez", "es")})});
  for (const auto& n : run(r).names)
    EXPECT_EQ(texts_of_kind(n, K::family), (std::vector<std::string>{"García", "Pérez"}));
  // Without a spouse in the family there is no mother's surname to take. García still comes first,
  // the second is drawn from the others, and the no_mother note reports it.
  auto alone = run(request_for(juan, FamilyRole::child, 3));
  EXPECT_EQ(alone.notes, std::vector<FamilyNote>{FamilyNote::no_mother});
  for (const auto& n : alone.names) {
    auto f = texts_of_kind(n, K::family);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], "García");
    EXPECT_NE(f[1], "García");
  }
  auto spouse = run(request_for(juan, FamilyRole::spouse, 10));
  for (const auto& n : spouse.names) {
    auto f = texts_of_kind(n, K::family);
    ASSERT_EQ(f.size(), 2u);
    // Both of a spouse's surnames are drawn, and the same one may not be used twice.
    EXPECT_NE(f[0], f[1]);
  }
}

TEST(FamilySuggestTest, NasabPatronyms) {
  const GeneratedName ahmad =
      person_of(NameGender::m, {part(K::given, "Ahmad", "ar"), part(K::family, "Haddad", "ar")});
  auto r = request_for(ahmad, FamilyRole::child, 10);
  r.rules.nasab = NasabStyle::bin;
  // The plan is inspected on its own because it holds the patronym before a particle is chosen:
  // the bare "Ahmad", its native spelling, which the request does not pass, and both particles.
  auto plan = family::plan_suggestion(fixture_names(), family::rules(), r);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->patronym);
  EXPECT_EQ(plan->patronym->text, "Ahmad");
  EXPECT_EQ(plan->patronym->native, "أحمد");
  EXPECT_EQ(plan->patronym->particles, (std::pair<std::string, std::string>("bin", "binti")));
  auto s = run(r);
  ASSERT_FALSE(s.names.empty());
  for (const auto& n : s.names) {
    const auto pat = texts_of_kind(n, K::patronym);
    ASSERT_EQ(pat.size(), 1u);
    // The particle follows the gender of each suggested name, so one request can return both "bin
    // Ahmad" and "binti Ahmad".
    EXPECT_EQ(pat[0], n.gender == NameGender::f ? "binti Ahmad" : "bin Ahmad") << n.display;
    // The patronym goes between the given name and the family name.
    EXPECT_EQ(n.parts[1].kind, K::patronym);
  }
  EXPECT_EQ(s.derived, (std::vector<NamePartKind>{K::family, K::patronym}));

  // The same rule read backwards: the father of Omar bin Yusuf must be called Yusuf, so the
  // particle is cut off and the rest becomes a derived given name with its native form.
  auto father = request_for(person_of(NameGender::m, {part(K::given, "Omar", "ar"), part(K::patronym, "bin Yusuf", "ar"),
                                                      part(K::family, "Haddad", "ar")}),
                            FamilyRole::father);
  father.rules.nasab = NasabStyle::bin;
  auto f = run(father);
  ASSERT_FALSE(f.names.empty());
  EXPECT_EQ(f.names[0].parts[0], part(K::given, "Yusuf", "ar", "يوسف"));
  EXPECT_EQ(f.derived[0], K::given);
}

TEST(FamilySuggestTest, CulturesWithoutFamilyNames) {
  auto jv = run(request_for(person_of(NameGender::m, {part(K::single, "Sukarno", "jv")}, NameOrder::single),
                            FamilyRole::sibling));
  ASSERT_FALSE(jv.names.empty());
  for (const auto& n : jv.names) {
    ASSERT_EQ(n.parts.size(), 1u);
    EXPECT_EQ(n.parts[0].kind, K::single);
    EXPECT_EQ(n.order, NameOrder::single);
  }
  const GeneratedName budi = person_of(NameGender::m, {part(K::given, "Budi", "id"), part(K::family, "Wijaya", "id")});
  auto r = request_for(budi, FamilyRole::child);
  // Indonesian rules offer two lines, and the request picks one. The patronym line gives the
  // father's bare given name, "Budi" with no particle, in place of a surname; the clan line passes
  // on Wijaya.
  r.rules.line = LineRule::patronym;
  for (const auto& n : run(r).names) {
    EXPECT_TRUE(texts_of_kind(n, K::family).empty());
    EXPECT_EQ(texts_of_kind(n, K::patronym), std::vector<std::string>{"Budi"});
  }
  r.rules.line = LineRule::clan;
  for (const auto& n : run(r).names) EXPECT_EQ(texts_of_kind(n, K::family), std::vector<std::string>{"Wijaya"});
}

TEST(FamilySuggestTest, BirthOrderReadingAndGeneration) {
  const GeneratedName ken = person_of(NameGender::m, {part(K::family, "Tanaka", "ja"), part(K::given, "Ken", "ja")});
  auto r = request_for(ken, FamilyRole::sibling);
  r.gender = GenderFilter::m;
  r.rules.birth_order = true;
  for (int i = 0; i < 3; ++i)
    r.members.push_back({FamilyRole::sibling, std::nullopt,
                         person_of(NameGender::m, {part(K::family, "Tanaka", "ja"),
                                                   part(K::given, "S" + std::to_string(i), "ja")})});
  // Ken and three brothers make four, so the next boy is the fifth and entry 4 applies. That entry
  // has one name, hence exactly one suggestion.
  auto fifth = run(r);
  ASSERT_EQ(fifth.names.size(), 1u);
  EXPECT_EQ(fifth.names[0].display, "Tanaka Gorō");
  EXPECT_TRUE(fifth.notes.empty());
  // A copied brother still counts, so the next boy would be the sixth, beyond the five entries,
  // and the note says so.
  r.members.push_back(r.members.back());
  EXPECT_EQ(run(r).notes, std::vector<FamilyNote>{FamilyNote::no_birth_order_name});
  // The copy is removed again, which makes the position valid once more; the note now comes from
  // asking for a girl.
  r.gender = GenderFilter::f;
  r.members.pop_back();
  EXPECT_EQ(run(r).notes, std::vector<FamilyNote>{FamilyNote::no_birth_order_name});

  auto sister = request_for(person_of(NameGender::f, {part(K::family, "Tanaka", "ja"), part(K::given, "Kyōko", "ja")}),
                            FamilyRole::sibling);
  sister.rules.reading = true;
  auto kyo = run(sister);
  ASSERT_EQ(kyo.names.size(), 1u);
  EXPECT_EQ(kyo.names[0].parts[1].native, "きょうへい");
  // A reading of one kana leaves no prefix to share, so matching is given up with a note. Kyōko
  // above shares きょう, which finds きょうへい.
  sister.person.parts[1] = part(K::given, "Ko", "ja", "こ");
  EXPECT_EQ(run(sister).notes, std::vector<FamilyNote>{FamilyNote::no_reading_match});

  EXPECT_EQ(family::reading_prefix("きょうこ"), "きょう");
  EXPECT_EQ(family::reading_prefix("こ"), std::nullopt);

  auto ko = request_for(person_of(NameGender::m, {part(K::family, "Kim", "ko"), part(K::given, "Jihun", "ko")}),
                        FamilyRole::sibling, 10);
  // The first syllable of Jihun is Ji, which only Jiwon shares among the names left.
  ko.rules.generation = GenerationRule::first;
  auto ji = run(ko);
  ASSERT_EQ(ji.names.size(), 1u);
  EXPECT_EQ(ji.names[0].display, "Kim Jiwon");
  ko.rules.generation = GenerationRule::second;
  auto second = run(ko);
  // No name shares the second syllable, so the rule is dropped and not the request: all three
  // remaining names come back along with the note.
  EXPECT_EQ(second.notes, std::vector<FamilyNote>{FamilyNote::no_generation_match});
  EXPECT_EQ(second.names.size(), 3u);
}

TEST(FamilySuggestTest, FixedOwnNameGivesNothing) {
  auto r = request_for(en_name(NameGender::m, "John", "Smith"), FamilyRole::sibling);
  r.fixed = FixedParts{part(K::given, "John", "en"), std::nullopt};
  // The fixed given name is the person's own, which is excluded, so nothing remains. That is an
  // empty success and not an error, since run would fail the test on a refusal.
  EXPECT_TRUE(run(r).names.empty());
}

TEST(FamilySuggestTest, ReplySerialisesEveryKey) {
  FamilySuggestion s;
  // Empty lists are written as [] and their keys are kept, so a reader can count on all three
  // keys.
  EXPECT_EQ(json::to_json(s), R"({"names":[],"derived":[],"notes":[]})");
  s.notes = {FamilyNote::no_birth_order_name};
  s.derived = {K::patronym};
  EXPECT_EQ(json::to_json(s), R"({"names":[],"derived":["patronym"],"notes":["no_birth_order_name"]})");
  // "parent" exists as a relation between people but not as a role that can be requested, so
  // reading the request must fail. Only the telling piece of the message is compared.
  auto bad = json::read_text<FamilyRequest>(R"({"person":{"display":"A","culture":"en","order":"single","gender":"u","parts":[]},)"
                                            R"("members":[],"role":"parent","culture":"","gender":"any","rules":{},"count":1})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown variant `parent`"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace zazuv
