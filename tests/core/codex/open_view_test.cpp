/*
 * Tests building a project view from an open project: its scenes with the entries they name, the
 * entries and the folders. The fixture opens three scenes, installs the mention index and then
 * creates two entries through the normal operation, keeping the ids it returns. One test changes
 * the disk behind the project's back, the other trashes an entry while the view is being built.
 */
#include "core/codex/open_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/codex/create_entry.hpp"
#include "core/codex/mention_index.hpp"
#include "core/project/binder/binder_trash.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv::view {
namespace {

using zazuv::testing::FaultFileAccess;
using zazuv::testing::FaultOp;

class OpenViewTest : public zazuv::testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"manuscript/Part/One.md", "---\nid: scene001\ntitle: One\nsynopsis: The pier\n---\nAnna met Rob. Anna, Anna!\n"},
               {"manuscript/Two.md", "---\nid: scene002\ntitle: Two\n---\nRob and Anna at the dock.\n"},
               {"manuscript/Gone.md", "---\nid: scene003\ntitle: Gone\n---\nAnna.\n"}});
    // Installed before the entries exist, so the index has to pick them up as they are created.
    codex::install_mention_index(store());
    anna = make(CodexKind::character, "Anna", {{"Annie", AliasCase::auto_, true}});
    rob = make(CodexKind::character, "Rob", {{"Robert", AliasCase::sensitive, false}});
  }
  std::string make(CodexKind kind, std::string_view title, std::vector<Alias> aliases) {
    auto made = codex::create_entry_op(*handle, kind, std::nullopt, title, std::move(aliases), std::string());
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On
    // failure the id is empty.
    EXPECT_TRUE(made) << made.error().message();
    return made ? made->id : "";
  }
  const ai::ViewDocument* doc(const ai::ProjectView& v, std::string_view id) { return find_document(v, id); }
  std::string anna, rob;
};

TEST_F(OpenViewTest, TiesEachSceneToTheEntriesItNames) {
  // Changed and deleted outside, after the last rescan.
  zazuv::testing::put_file(root() / "manuscript/Two.md", "---\nid: scene002\ntitle: Two\n---\nRob and Anna at the \xff dock.\n");
  // No rescan follows, so the store still lists this scene when the view is built.
  std::filesystem::remove(root() / "manuscript/Gone.md");
  const std::string part_id = id_at("manuscript/Part");
  auto view = from_open_project(*handle, *fa);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->title, "Book");
  // A scene missing from the disk does not make the view incomplete.
  EXPECT_TRUE(view->view_complete);

  ASSERT_EQ(view->documents.size(), 2u);
  EXPECT_EQ(view->documents[0].id, "scene001");
  EXPECT_EQ(view->documents[0].synopsis, "The pier");
  EXPECT_EQ(view->documents[0].body, "Anna met Rob. Anna, Anna!\n");
  // The ids come from create_entry_op, so their order is not known beforehand; sorting gives the
  // order the view uses. Anna is named three times in the scene but listed once.
  std::vector<std::string> both{anna, rob};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(view->documents[0].mentioned_entries, both);
  // The body is the text now on disk. The byte 0xFF is never valid in UTF-8 and is replaced by
  // U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(doc(*view, "scene002")->body, "Rob and Anna at the \xEF\xBF\xBD dock.\n");
  EXPECT_EQ(doc(*view, "scene003"), nullptr);
  // The vanished scene has no document in the view, yet its id stays known, as do those of entries
  // and folders.
  for (const std::string& id : {std::string("scene003"), anna, rob, part_id}) EXPECT_TRUE(view->known_ids.contains(id)) << id;

  ASSERT_EQ(view->entries.size(), 2u);
  const ai::ViewEntry& a = view->entries[0];
  EXPECT_EQ(a.id, anna);
  EXPECT_EQ(a.aliases, std::vector<std::string>{});
  // A switched-off alias is listed apart from the active ones, not dropped.
  EXPECT_EQ(a.disabled_aliases, std::vector<std::string>{"Annie"});
  EXPECT_EQ(view->entries[1].aliases, std::vector<std::string>{"Robert"});
  EXPECT_TRUE(a.link);

  // The root first, then its folders depth first.
  ASSERT_GE(view->folders.size(), 2u);
  EXPECT_EQ(view->folders[1].id, part_id);
  EXPECT_EQ(view->folders[1].children.size(), 1u);
}

TEST_F(OpenViewTest, AnEntryTrashedBetweenReadsHasNoMentions) {
  auto trashing = std::make_shared<FaultFileAccess>();
  bool done = false;
  // Runs before a regular file is read through this access object. Rob is trashed just as Anna.md
  // is about to be read, and done keeps it from happening twice.
  trashing->before(FaultOp::ReadRegular, [&](const std::filesystem::path& p) {
    if (done || p.filename() != "Anna.md") return;
    done = true;
    ASSERT_TRUE(trash::trash_node(*handle, rob));
  });
  auto view = from_open_project(*handle, *trashing);
  ASSERT_TRUE(view) << view.error().message();
  // Proves the hook fired; otherwise nothing would have been trashed during the build.
  ASSERT_TRUE(done);
  // Rob is still among the entries of this view, but the scene no longer names him: the index had
  // lost him by the time mentions were read.
  ASSERT_EQ(view->entries.size(), 2u);
  EXPECT_EQ(doc(*view, "scene001")->mentioned_entries, std::vector<std::string>{anna});
}

}  // namespace
}  // namespace zazuv::view
