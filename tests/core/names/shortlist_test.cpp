#include "core/names/shortlist.hpp"

#include <gtest/gtest.h>

#include "core/names/shortlist_text.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

GeneratedName name_of(std::string given, std::string family, std::optional<std::string> native = std::nullopt) {
  GeneratedName n;
  n.display = given + " " + family;
  n.culture = "en";
  n.gender = NameGender::m;
  n.parts = {{NamePartKind::given, given, std::nullopt, "en"}, {NamePartKind::family, family, native, "en"}};
  return n;
}

std::vector<std::string> displays(const std::vector<GeneratedName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.display);
  return out;
}

class ShortlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = project::create(dir_ / "book", "Book");
    ASSERT_TRUE(made) << made.error().message();
    loaded_ = std::move(*made);
  }
  std::filesystem::path file() const { return dir_ / "book" / ".zazuv" / "names-shortlist.yaml"; }
  void put(std::string_view text) { testing::put_file(file(), text); }
  std::string on_disk() const { return testing::slurp(file()); }
  ProjectHandle& handle() { return *loaded_.handle; }

  testing::TempDir dir_;
  LoadedProject loaded_;
};

TEST(ShortlistTextTest, EntryLineIsOneSpacedFlowMapping) {
  EXPECT_EQ(names::format_entry_line(name_of("Ann", "Lee")),
            "- { display: Ann Lee, culture: en, order: given-family, gender: m, parts: [{ kind: given, text: Ann, "
            "culture: en }, { kind: family, text: Lee, culture: en }] }\n");
  GeneratedName odd = name_of("Yes", "No: {x}", "田中");
  auto back = names::parse_shortlist(names::format_entry_line(odd));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], odd);
}

TEST(ShortlistTextTest, PlainListView) {
  auto view = names::parse_shortlist_lines("# mine\n\n- x\n  # note\n- " +
                                           names::format_entry_line(name_of("A", "B")).substr(2));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->leading, "# mine\n\n");
  ASSERT_EQ(view->entries.size(), 2u);
  EXPECT_EQ(view->entries[0].text, "- x\n  # note\n");
  EXPECT_FALSE(view->entries[0].display);
  EXPECT_EQ(view->entries[1].display, "A B");
  EXPECT_FALSE(names::parse_shortlist_lines("names:\n- x\n"));
  EXPECT_FALSE(names::parse_shortlist_lines("- x\nkey: v\n"));
}

TEST_F(ShortlistTest, MissingFileIsEmptyAndToggleCreatesIt) {
  auto none = names::shortlist(handle());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto on = names::toggle_shortlist(handle(), name_of("Ann", "Lee"), true);
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ(displays(*on), (std::vector<std::string>{"Ann Lee"}));
  EXPECT_EQ(on_disk(), names::format_entry_line(name_of("Ann", "Lee")));
}

TEST_F(ShortlistTest, CommentsAndUnreadableEntriesSurvive) {
  const std::string ann = names::format_entry_line(name_of("Ann", "Lee"));
  put("# my names\n\n" + ann + "  # the first one\n- plainword\n");
  std::string warned;
  ::testing::internal::CaptureStderr();
  auto read = names::shortlist(handle());
  warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_EQ(displays(*read), (std::vector<std::string>{"Ann Lee"}));
  EXPECT_NE(warned.find(".zazuv/names-shortlist.yaml: skipped \"plainword\": "), std::string::npos) << warned;

  const std::string bob = names::format_entry_line(name_of("Bob", "Ray"));
  ASSERT_TRUE(names::toggle_shortlist(handle(), name_of("Bob", "Ray"), true));
  EXPECT_EQ(on_disk(), "# my names\n\n" + ann + "  # the first one\n- plainword\n" + bob);

  ASSERT_TRUE(names::toggle_shortlist(handle(), name_of("Ann", "Lee"), false));
  EXPECT_EQ(on_disk(), "# my names\n\n- plainword\n" + bob);

  auto set = names::set_shortlist(handle(), {name_of("Cy", "Day"), name_of("Cy", "Day")});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 2u);
  const std::string cy = names::format_entry_line(name_of("Cy", "Day"));
  EXPECT_EQ(on_disk(), "# my names\n\n- plainword\n" + cy + cy);
  EXPECT_EQ(displays(*names::shortlist(handle())), (std::vector<std::string>{"Cy Day"}));

  ASSERT_TRUE(names::set_shortlist(handle(), {}));
  EXPECT_EQ(on_disk(), "# my names\n\n- plainword\n");
}

TEST_F(ShortlistTest, ToggleToTheSameStateWritesNothing) {
  const std::string text = names::format_entry_line(name_of("Ann", "Lee")) + names::format_entry_line(name_of("Ann", "Lee"));
  put(text);
  const auto before = std::filesystem::last_write_time(file());
  auto r = names::toggle_shortlist(handle(), name_of("Ann", "Lee"), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(on_disk(), text);
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
  ASSERT_TRUE(names::toggle_shortlist(handle(), name_of("Zed", "Zo"), false));
  EXPECT_EQ(on_disk(), text);
  ASSERT_TRUE(names::toggle_shortlist(handle(), name_of("Ann", "Lee"), false));
  EXPECT_EQ(on_disk(), "");
}

TEST_F(ShortlistTest, NotAPlainListIsRewrittenWithWhatReads) {
  const std::string ann = names::format_entry_line(name_of("Ann", "Lee"));
  put("names: here\n" + ann);
  ::testing::internal::CaptureStderr();
  auto r = names::toggle_shortlist(handle(), name_of("Bob", "Ray"), true);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(displays(*r), (std::vector<std::string>{"Ann Lee", "Bob Ray"}));
  EXPECT_NE(warned.find("not a plain list; written again whole"), std::string::npos) << warned;
  EXPECT_NE(warned.find("reading it line by line"), std::string::npos) << warned;
  EXPECT_EQ(on_disk(), ann + names::format_entry_line(name_of("Bob", "Ray")));
}

}  // namespace
}  // namespace zazuv
