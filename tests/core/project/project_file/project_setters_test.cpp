/*
 * Checks the setters that store targets and fields in a real zazuv.yaml. A setter reads the file
 * again, applies its change to that text, writes it if it differs, and then replaces the record
 * held by the store. Tests change the file behind the store's back or make a write fail, then
 * compare both the disk and the store, which must agree after success and keep their former
 * content after failure.
 */
#include "core/project/project_file/project_setters.hpp"


#include <gtest/gtest.h>

#include "core/project/project_files.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "support/fault_file_access.hpp"
#include "core/project/project_file/project_file_dir.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::FaultFileAccess;
using testing::FaultOp;

using ProjectDir = testing::ProjectFileDir;

// Answers no for every record, for tests in which the structure plays no part.
const project::StructureTest kNoStructure = [](const ProjectConfig&) { return false; };

TEST(ProjectSettersTest, TargetsEditTheFileReadAnew) {
  ProjectDir s("id: p\n# goals\ntargets: {project: 1}\n");
  // An outside edit since the project was read is the base of the change.
  testing::put_file(s.dir / "zazuv.yaml", "id: p\ntitle: Renamed\n# goals\ntargets: {project: 1}\n");
  Targets t;
  t.project = 2;
  ASSERT_TRUE(project::store_targets(s.store, t));
  EXPECT_EQ(s.on_disk(), "id: p\ntitle: Renamed\n# goals\ntargets: {project: 2, session: null, unit: words}\n");
  // The title was never passed to the setter, so finding it in the store shows that the record
  // comes from the file as read now.
  EXPECT_EQ(s.store.config.title, "Renamed");
  EXPECT_EQ(s.store.config.targets.project, 2u);
}

TEST(ProjectSettersTest, AnUnchangedRecordIsNotWritten) {
  // The line must already have the exact form the setter writes, or a difference in layout alone
  // would cause a write.
  ProjectDir s("id: p\ntargets: {project: 2, session: null, unit: words}\n");
  Targets t;
  t.project = 2;
  int writes = s.fa->calls(FaultOp::WriteFresh);
  ASSERT_TRUE(project::store_targets(s.store, t));
  EXPECT_EQ(s.fa->calls(FaultOp::WriteFresh), writes);
}

TEST(ProjectSettersTest, FailuresLeaveTheStoredRecord) {
  ProjectDir s("id: p\n");
  ProjectConfig before = s.store.config;
  Targets t;
  t.project = 5;
  // One write fails as if the disk were full. The setter has to report that and leave the store's
  // record as it was.
  s.fa->fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));
  auto r = project::store_targets(s.store, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(s.store.config, before);
  EXPECT_EQ(s.on_disk(), "id: p\n");
  // A file broken by hand is the parse error; nothing is written.
  testing::put_file(s.dir / "zazuv.yaml", "id: p\ntargets: [\n");
  auto broken = project::store_fields(s.store, format::read_fields(before, std::nullopt), kNoStructure);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::Format);
  EXPECT_EQ(s.on_disk(), "id: p\ntargets: [\n");
  EXPECT_EQ(s.store.config, before);
}

TEST(ProjectSettersTest, FieldsAreWrittenAfterTheStatuses) {
  ProjectDir s("id: p\nstatuses: [todo]\ncompile: {}\n");
  auto fields = format::read_fields(s.store.config, std::nullopt);
  // The five reserved fields plus this one make the six counted at the end. They are written as
  // one block between statuses and compile.
  fields.push_back(FieldDef{"mood", std::nullopt, FieldType::text, {}, false});
  ASSERT_TRUE(project::store_fields(s.store, fields, kNoStructure));
  EXPECT_EQ(s.on_disk(),
            "id: p\nstatuses: [todo]\nfields:\n  pov: { type: codex-ref }\n  story_date: { type: text }\n"
            "  story_sort: { type: sort-key }\n  location: { type: text }\n  plotlines: { type: plotlines }\n"
            "  mood: { type: text }\ncompile: {}\n");
  ASSERT_TRUE(s.store.config.fields);
  EXPECT_EQ(s.store.config.fields->size(), 6u);
}

TEST(ProjectSettersTest, FieldsAskAboutTheStructureOfTheFileAsRead) {
  ProjectDir s("id: p\n");
  // Another program set a plot structure since this one read the file.
  testing::put_file(s.dir / "zazuv.yaml", "id: p\nplot: {structure: three-act}\n");
  // Left empty until the callback runs, so the check below can tell "never asked" from "asked, and
  // no plot was there".
  std::optional<bool> saw_plot;
  auto fields = format::read_fields(s.store.config, std::nullopt);
  ASSERT_TRUE(project::store_fields(s.store, fields, [&](const ProjectConfig& read) {
    saw_plot = read.extra.contains("plot");
    return *saw_plot;
  }));
  EXPECT_EQ(saw_plot, true);
  EXPECT_TRUE(s.store.config.extra.contains("plot"));
}

}  // namespace
}  // namespace zazuv
