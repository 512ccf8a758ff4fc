/*
 * Checks how base_name_of_copy turns the name of a conflict copy back into the name of the file it
 * was copied from. A table pairs names with the expected base name and Syncthing flag, and its
 * near misses must yield nothing. Two more tests cover a name that both forms match and one that
 * is not valid UTF-8. Only strings are compared; no file is touched.
 */
#include "core/project/conflicts/copy_name.hpp"

#include <gtest/gtest.h>

namespace zazuv::conflicts {
namespace {

struct Case {
  const char* name;
  const char* base;  // nullptr: not a copy
  // Not compared when base is null.
  bool syncthing;
};

TEST(BaseNameOfCopy, RecognisesBothFormsAndNothingElse) {
  const Case cases[] = {
      {"Chapter.sync-conflict-20240102-130405-ABC1234.md", "Chapter.md", true},
      {"Chapter.sync-conflict-20240102-130405.md", "Chapter.md", true},
      {"notes.sync-conflict-20240102-130405", "notes", true},
      {"a.b.sync-conflict-20240102-130405.md", "a.b.md", true},
      {"Chapter (Laptop's conflicted copy 2024-01-02).md", "Chapter.md", false},
      {"Chapter (conflicted copy) (2).md", "Chapter.md", false},
      {"Scene Two (conflicted copy)", "Scene Two", false},
      // Near misses.
      {"Chapter.sync-conflict-2024010-130405.md", nullptr, false},
      {"Chapter.sync-conflict-20240102-130405-abc1234.md", nullptr, false},
      {".sync-conflict-20240102-130405.md", nullptr, false},
      {"Chapter (copy).md", nullptr, false},
      {"Chapter(conflicted copy).md", nullptr, false},
      {"Chapter-DESKTOP1.md", nullptr, false},
      {"Chapter.md", nullptr, false},
  };
  for (const Case& c : cases) {
    auto got = base_name_of_copy(c.name);
    if (!c.base) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    // Stops the whole test on a miss, since the next two lines dereference got.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->name, c.base) << c.name;
    EXPECT_EQ(got->syncthing, c.syncthing) << c.name;
  }
}

TEST(BaseNameOfCopy, SyncthingFormIsTriedFirst) {
  // Both patterns match; the Syncthing reading wins.
  auto got = base_name_of_copy("x (conflicted copy).sync-conflict-20240102-130405.md");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->syncthing);
  EXPECT_EQ(got->name, "x (conflicted copy).md");
}

TEST(BaseNameOfCopy, NonUtf8NamesAreJudgedByTheirAsciiParts) {
  // The bytes FF and FE never occur in valid UTF-8, so they must pass into the base name
  // unchanged.
  auto got = base_name_of_copy("\xff\xfe.sync-conflict-20240102-130405.md");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "\xff\xfe.md");
}

}  // namespace
}  // namespace zazuv::conflicts
