/*
 * Opens a project that contains a sync service's conflicted copy and checks that the copy is
 * listed against the document it belongs to. The list is tied to one load by its instance.
 */
#include "core/project/conflicts/conflict_list.hpp"

#include <gtest/gtest.h>

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::conflicts {
namespace {

TEST(OpenConflicts, ListsCopiesTakenInAtLoadForThisLoadOnly) {
  testing::TempDir dir;
  testing::put_file(dir / "zazuv.yaml", "id: p\n");
  testing::put_file(dir / "manuscript/Scene.md", "---\nid: s1\ntitle: Scene One\n---\nmine\n");
  testing::put_file(dir / "manuscript/Scene (Ann's conflicted copy 2024-01-02).md", "theirs\n");
  // Opened twice so that there is an outdated instance to test with. The second load must still
  // list the copy that was there at the first.
  auto first = project::open(dir.path());
  ASSERT_TRUE(first) << first.error().message();
  auto loaded = project::open(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ProjectHandle& handle = *loaded->handle;
  const std::string instance = loaded->store->store.open_context.instance;

  auto list = open_conflicts(handle, instance);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->instance, instance);
  ASSERT_EQ(list->conflicts.size(), 1u);
  // Path, id and title come from the original document, not from the copy, which has no front
  // matter.
  EXPECT_EQ(list->conflicts[0].path, "manuscript/Scene.md");
  EXPECT_EQ(list->conflicts[0].doc_id, "s1");
  EXPECT_EQ(list->conflicts[0].title, "Scene One");
  EXPECT_EQ(list_conflicts(handle), list->conflicts);

  auto stale = open_conflicts(handle, first->store->store.open_context.instance);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), CoreError::Kind::NoProject);
  // Without an instance there is nothing to compare, so the current list is given.
  EXPECT_TRUE(open_conflicts(handle, std::nullopt));
}

}  // namespace
}  // namespace zazuv::conflicts
