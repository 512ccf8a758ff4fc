/*
 * Exercises the planning step for a family: refusing a bad plan, working out the links between its
 * people, picking aliases and drawing ids. One numbering runs through the plan tests: index 0 is
 * the person and index i + 1 is members[i], and ids_for, plan_links and member_aliases share it.
 * Plans are built by hand with member and plan_of and go straight to the family functions, so no
 * project is opened or written.
 */
#include "core/family/family_plan.hpp"

#include <gtest/gtest.h>

#include "family_fixture.hpp"

namespace zazuv {
namespace {

using testing::en_name;
using R = FamilyRelation;

FamilyMember member(FamilyRole role, GeneratedName name, std::optional<FamilySide> side = std::nullopt) {
  return FamilyMember{role, side, std::move(name)};
}

FamilyPlan plan_of(NameGender person_gender, std::vector<FamilyMember> members) {
  return FamilyPlan{{en_name(person_gender, "Pat", "Smith"), std::nullopt}, std::move(members)};
}

// The loop runs to size() inclusive because the person takes slot 0: two members give id0, id1 and
// id2. An expected "id3" therefore means members[2].
std::vector<std::string> ids_for(const FamilyPlan& p) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i <= p.members.size(); ++i) ids.push_back("id" + std::to_string(i));
  return ids;
}

TEST(FamilyPlanTest, Refusals) {
  const GeneratedName kid = en_name(NameGender::m, "Kim", "Smith");
  struct Case {
    FamilyPlan plan;
    std::string message;
  };
  // The same child thirty times over is accepted at the end of the test, so neither repeated names
  // nor many children are refused, only the total. The limit is inclusive: 30 passes and 31 fails.
  std::vector<FamilyMember> thirty(30, member(FamilyRole::child, kid));
  std::vector<FamilyMember> thirty_one(31, member(FamilyRole::child, kid));
  // Only the display text is blanked and the name parts stay, so this case shows that the title
  // check reads display and treats spaces alone as empty.
  GeneratedName blank = kid;
  blank.display = "  ";
  // The plan with two mothers also has a grandparent without a side. It breaks two rules, and the
  // expected message fixes which one is reported first.
  std::vector<Case> cases = {
      {plan_of(NameGender::m, {}), "a family needs a member"},
      {plan_of(NameGender::m, thirty_one), "a family has at most 30 members"},
      {plan_of(NameGender::m, {member(FamilyRole::child, blank)}), "the title is empty"},
      {plan_of(NameGender::m, {member(FamilyRole::mother, kid), member(FamilyRole::mother, kid),
                               member(FamilyRole::grandparent, kid)}),
       "one father, mother and spouse at most"},
      {plan_of(NameGender::m, {member(FamilyRole::grandparent, kid)}), "a grandparent needs a side"},
      {plan_of(NameGender::m, {member(FamilyRole::grandparent, kid, FamilySide::paternal),
                               member(FamilyRole::grandparent, kid, FamilySide::paternal),
                               member(FamilyRole::grandparent, kid, FamilySide::paternal)}),
       "two grandparents a side at most"},
  };
  for (const Case& c : cases) {
    auto r = family::check_plan(c.plan);
    // The assertion has to stop the test here, since an accepted plan has no error to read on the
    // next line.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), "invalid request: " + c.message);
  }
  EXPECT_TRUE(family::check_plan(plan_of(NameGender::m, thirty)));
}

TEST(FamilyPlanTest, LinksFollowRolesSidesAndGender) {
  FamilyPlan p = plan_of(NameGender::m, {member(FamilyRole::father, en_name(NameGender::m, "Al", "Smith")),
                                         member(FamilyRole::mother, en_name(NameGender::f, "Bea", "Jones")),
                                         member(FamilyRole::sibling, en_name(NameGender::f, "Cy", "Smith")),
                                         member(FamilyRole::child, en_name(NameGender::u, "Dee", "Smith")),
                                         member(FamilyRole::grandparent, en_name(NameGender::m, "Ed", "Smith"), FamilySide::paternal),
                                         member(FamilyRole::grandparent, en_name(NameGender::f, "Flo", "Smith"), FamilySide::paternal),
                                         member(FamilyRole::grandparent, en_name(NameGender::m, "Gus", "Jones"), FamilySide::maternal)});
  // links[i] is what person i is to each target: {R::child, "id1"} in links[0] says that Pat is
  // the child of Al. The vectors are compared whole, so order counts, and targets rise by id.
  const auto links = family::plan_links(p, ids_for(p));
  EXPECT_EQ(links[0], (std::vector<FamilyLink>{{R::child, "id1"}, {R::child, "id2"}, {R::sibling, "id3"},
                                               {R::father, "id4"}, {R::grandchild, "id5"}, {R::grandchild, "id6"},
                                               {R::grandchild, "id7"}}));
  // Al is a child of the two paternal grandparents only, id5 and id6, while id7 goes to the
  // mother. He gets no link to id4, Pat's child.
  EXPECT_EQ(links[1], (std::vector<FamilyLink>{{R::father, "id0"}, {R::spouse, "id2"}, {R::father, "id3"},
                                               {R::child, "id5"}, {R::child, "id6"}}));
  EXPECT_EQ(links[2], (std::vector<FamilyLink>{{R::mother, "id0"}, {R::spouse, "id1"}, {R::mother, "id3"},
                                               {R::child, "id7"}}));
  EXPECT_EQ(links[4], (std::vector<FamilyLink>{{R::child, "id0"}}));
  // Ed and Flo share the paternal side and so are spouses. Gus is alone on the maternal side, so
  // his list below has no spouse link.
  EXPECT_EQ(links[5], (std::vector<FamilyLink>{{R::grandparent, "id0"}, {R::father, "id1"}, {R::grandparent, "id3"},
                                               {R::spouse, "id6"}}));
  EXPECT_EQ(links[7], (std::vector<FamilyLink>{{R::grandparent, "id0"}, {R::father, "id2"}, {R::grandparent, "id3"}}));

  // The person's gender picks the word for a parent: f gives mother and u gives the neutral
  // parent, where the male Pat above was father.
  for (auto [gender, want] : {std::pair{NameGender::f, R::mother}, std::pair{NameGender::u, R::parent}}) {
    FamilyPlan q = plan_of(gender, {member(FamilyRole::child, en_name(NameGender::m, "Kid", "Smith")),
                                    member(FamilyRole::spouse, en_name(NameGender::m, "Sam", "Smith")),
                                    member(FamilyRole::child, en_name(NameGender::f, "Lu", "Smith"))});
    const auto l = family::plan_links(q, ids_for(q));
    EXPECT_EQ(l[0][0], (FamilyLink{want, "id1"}));
    // The spouse counts as a parent of both children, although one is listed before the spouse and
    // one after, so member order does not decide the links.
    EXPECT_EQ(l[1], (std::vector<FamilyLink>{{R::child, "id0"}, {R::child, "id2"}, {R::sibling, "id3"}}));
    EXPECT_EQ(l[2], (std::vector<FamilyLink>{{R::spouse, "id0"}, {R::father, "id1"}, {R::father, "id3"}}));
  }
}

TEST(FamilyPlanTest, SharedFamilyNamesAreNoAliases) {
  using K = NamePartKind;
  const auto tanaka = [](std::string given) {
    return testing::person_of(NameGender::m, {testing::part(K::family, "Tanaka", "ja"), testing::part(K::given, given, "ja")});
  };
  FamilyPlan p{{tanaka("Ken"), std::nullopt},
               {member(FamilyRole::sibling, tanaka("Jun")),
                member(FamilyRole::spouse, testing::person_of(NameGender::f, {testing::part(K::family, "Satō", "ja"),
                                                                              testing::part(K::given, "Yui", "ja")}))}};
  // Tanaka is also the person's family name, so it would not tell Jun apart and is left out. Satō
  // belongs to one person here and stays, listed after the given name.
  EXPECT_EQ(family::member_aliases(p, 1, "Tanaka Jun"), std::vector<std::string>{"Jun"});
  EXPECT_EQ(family::member_aliases(p, 2, "Satō Yui"), (std::vector<std::string>{"Yui", "Satō"}));
  FamilyPlan ar{{testing::person_of(NameGender::m, {testing::part(K::given, "Omar", "ar"), testing::part(K::patronym, "bin Ali", "ar"),
                                                    testing::part(K::given, "bin Ali", "ar"), testing::part(K::given, "A", "ar")}),
                 std::nullopt},
                {}};
  // Not one part qualifies: Omar repeats the title, "bin Ali" is a patronym, the second "bin Ali"
  // is a given part spelled like it, and "A" is a single letter.
  EXPECT_EQ(family::member_aliases(ar, 0, "Omar"), std::vector<std::string>{});
}

TEST(FamilyPlanTest, FreshIdsAvoidNodesAndEachOther) {
  BinderIndex index;
  index.entries["abcdefgh"] = IndexEntry{};
  std::set<std::string> drawn;
  for (int i = 0; i < 50; ++i) {
    const std::string id = family::fresh_member_id(index, drawn);
    EXPECT_EQ(id.size(), 8u);
    EXPECT_NE(id, "abcdefgh");
  }
  // The loop never inserts into drawn, so fifty entries prove both that fresh_member_id records
  // each id itself and that no id came twice.
  EXPECT_EQ(drawn.size(), 50u);
}

}  // namespace
}  // namespace zazuv
