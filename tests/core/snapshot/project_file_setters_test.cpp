/*
 * Checks that project::set_targets and project::set_fields edit zazuv.yaml on disk and leave the
 * rest of it alone. A test writes kFile into a temporary folder, opens it as a project, changes a
 * setting through the handle, then compares the returned info with the text of the file. Opening
 * has to come first, since the setters work on the handle it yields.
 */
#include <gtest/gtest.h>

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/snapshot/project_file_setters.hpp"
#include "core/snapshot/project_snapshot.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
using testing::slurp;
namespace fs = std::filesystem;

// The trailing YAML comments matter: a setter that wrote the whole file anew from parsed values
// would drop them, and the comparison of the full text would show it.
constexpr const char* kFile =
    "format: 1\nid: p1\ntitle: Rain  # working title\nlang: en\n"
    "targets: {project: 1000, unit: words}  # keep\nlabels: []\nstatuses: []\n";

TEST(ProjectFileSetters, TargetsAnswerTheNewInfoAndKeepTheFile) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", kFile);
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();

  Targets t;
  t.project = 5000;
  t.session = 250;
  auto info = project::set_targets(*loaded->handle, t);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->targets.project, 5000u);
  EXPECT_EQ(info->targets.session, 250u);
  EXPECT_EQ(info->title, "Rain");
  // Only the targets line changed; its comment and the title's stay.
  EXPECT_EQ(slurp(tmp / "zazuv.yaml"),
            "format: 1\nid: p1\ntitle: Rain  # working title\nlang: en\n"
            "targets: {project: 5000, session: 250, unit: words}  # keep\nlabels: []\nstatuses: []\n");

  // Zero is refused, and info still answers 5000 afterwards, so a refused call leaves the earlier
  // value in force.
  t.project = 0;
  auto refused = project::set_targets(*loaded->handle, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid request: a target must be a positive number");
  EXPECT_EQ(project::info(*loaded->handle).project.targets.project, 5000u);
}

TEST(ProjectFileSetters, FieldsDropBeatUnderAStructure) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml",
           std::string(kFile) + "plot:\n  structure: custom\n  beats:\n  - {id: open, name: Open, at: 0}\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();

  std::vector<FieldDef> fields = project::info(*loaded->handle).project.fields;
  FieldDef mood{"mood", "Mood", FieldType::choice, {"calm", "tense"}, false};
  FieldDef beat{"beat", std::nullopt, FieldType::text, {}, false};
  fields.insert(fields.begin(), {mood, beat});
  auto info = project::set_fields(*loaded->handle, fields);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->fields.front().key, "mood");
  const std::string file = slurp(tmp / "zazuv.yaml");
  EXPECT_NE(file.find("  mood: { type: choice, name: Mood, options: [calm, tense] }\n"), std::string::npos) << file;
  // The colon keeps this search from hitting the "  beats:" line of the plot; a field entry named
  // beat would match.
  EXPECT_EQ(file.find("  beat:"), std::string::npos) << file;
}

}  // namespace
}  // namespace zazuv
