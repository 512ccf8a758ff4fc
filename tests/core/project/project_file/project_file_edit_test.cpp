/*
 * Checks how targets are put into the text of a project file while the rest of that text stays as
 * it was written. The cases hand file text straight to the update functions and compare the text
 * that comes back exactly, without a project folder. A shared helper returns the update together
 * with what was printed to stderr, since a warning there tells that an edit in place was given up.
 * Such an update comes back as a full rewrite, which has to read as the same record.
 */
#include "core/project/project_file/project_file_edit.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/project/project_file/file_update_outcome.hpp"
#include "support/golden.hpp"

#include "core/project/project_file/field_edit.hpp"
#include "core/project/project_file/project_readers.hpp"

namespace zazuv {
namespace {

using testing::with;
using Outcome = testing::UpdateOutcome;
using testing::project_fixture;

// A failed update is recorded as a test failure and replaced by an empty FileUpdate, so later
// checks never read the value of a failed result. GoogleTest allows one stderr capture at a time,
// so `f` must not start its own.
template <typename F>
Outcome run(F&& f) {
  ::testing::internal::CaptureStderr();
  auto r = f();
  std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return {r ? *r : project::FileUpdate{}, warned};
}

Targets goals(std::optional<std::uint32_t> p, std::optional<std::uint32_t> s, CountUnit u = CountUnit::words) {
  Targets t;
  t.project = p;
  t.session = s;
  t.unit = u;
  return t;
}

TEST(TargetsUpdateTest, ReplacesTheLineAndKeepsCommentAndCrlf) {
  const std::string text = project_fixture("zazuv_crlf.yaml");
  Outcome r = run([&] { return project::targets_update(text, goals(90000, 500)); });
  EXPECT_EQ(r.warned, "");
  EXPECT_TRUE(r.update.changed);
  // Comparing the whole text, not just the line, shows that the neighbouring lines keep their
  // bytes too. The session goal goes in between project and unit.
  EXPECT_EQ(r.update.text, with(text, "targets: {project: 80000, unit: words}   # the whole book\r\n",
                                "targets: {project: 90000, session: 500, unit: words}   # the whole book\r\n"));
  EXPECT_EQ(r.update.config.targets, goals(90000, 500));
  // The same goals again: nothing to write.
  Outcome again = run([&] { return project::targets_update(r.update.text, goals(90000, 500)); });
  EXPECT_FALSE(again.update.changed);
  EXPECT_EQ(again.update.text, r.update.text);
}

// Three lines become one here: the comment beside the key moves to the end of the line, cleared
// goals are written as null, and the unknown `deadline` follows the three known keys.
TEST(TargetsUpdateTest, ABlockEntryBecomesOneLineAndKeepsUnknownKeys) {
  const std::string text = "id: p\ntargets:  # goals\n  project: 5\n  deadline: 2027-01-01\nlabels: []\n";
  Outcome r = run([&] { return project::targets_update(text, goals(std::nullopt, std::nullopt, CountUnit::chars)); });
  EXPECT_EQ(r.warned, "");
  EXPECT_EQ(r.update.text,
            "id: p\ntargets: {project: null, session: null, unit: chars, deadline: 2027-01-01}  # goals\nlabels: []\n");
}

TEST(TargetsUpdateTest, MissingTargetsAreInsertedAfterTheNearestKey) {
  struct Case {
    std::string text, expected;
  };
  const std::string entry = "targets: {project: 10, session: null, unit: words}";
  // With no targets line, the entry goes after a key that normally precedes it. In the third case
  // that is title, although id comes later in the file. In the last two, a quoted "id" does not
  // serve as the place: the entry goes after format, or to the top when nothing else precedes it.
  const Case cases[] = {
      {"id: p\nlang: id\nlabels: []\n", "id: p\nlang: id\n" + entry + "\nlabels: []\n"},
      {"id: p\r\nlabels: []\r\n", "id: p\r\n" + entry + "\r\nlabels: []\r\n"},
      {"title: T\nformat: 1\nid: p", "title: T\n" + entry + "\nformat: 1\nid: p"},
      {"format: 1\nlabels: []\n\"id\": p", "format: 1\n" + entry + "\nlabels: []\n\"id\": p"},
      {"labels: []\n\"id\": p\n", entry + "\nlabels: []\n\"id\": p\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run([&] { return project::targets_update(c.text, goals(10, std::nullopt)); });
    EXPECT_EQ(r.update.text, c.expected) << c.text;
    EXPECT_EQ(r.warned, "");
  }
}

TEST(TargetsUpdateTest, AFileWithTwoTargetsLinesIsRewrittenWithTheWarning) {
  // The quoted title runs on to a second line that begins with `targets:` at column zero. YAML
  // sees one targets key, but a search by lines sees two and cannot tell which to replace.
  const std::string text = "id: p\ntitle: \"Line one\ntargets: in the title\"\ntargets: {project: 5}\n";
  Outcome r = run([&] { return project::targets_update(text, goals(6, std::nullopt)); });
  EXPECT_EQ(r.warned, "[zazuv] zazuv.yaml: targets line not editable in place, rewriting the file\n");
  EXPECT_TRUE(r.update.rewritten);
  // A rewrite may lay the file out differently, so it is judged by parsing it again. The line
  // break inside the title folds to one blank.
  auto back = format::parse_project_config(r.update.text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r.update.config);
  EXPECT_EQ(back->title, "Line one targets: in the title");
  EXPECT_EQ(back->targets.project, 6u);
}

TEST(TargetsUpdateTest, Refusals) {
  auto zero = project::targets_update("id: p\n", goals(0, std::nullopt));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "invalid request: a target must be a positive number");
  EXPECT_FALSE(project::targets_update("id: p\n", goals(std::nullopt, 0)));
  auto broken = project::targets_update("id: [p\n", goals(1, std::nullopt));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::Format);
  // An id of nothing but blanks counts as missing, so the update is refused even though the YAML
  // itself is well formed.
  auto blank = project::targets_update("id: '   '\n", goals(1, std::nullopt));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "cannot parse zazuv.yaml: missing `id`");
  // Clearing both goals is allowed.
  Outcome cleared = run([] { return project::targets_update("id: p\ntargets: {project: 3}\n", goals(std::nullopt, std::nullopt)); });
  EXPECT_EQ(cleared.update.text, "id: p\ntargets: {project: null, session: null, unit: words}\n");
}

TEST(EditOrRewriteTest, AnEditThatDoesNotReadBackIsRewritten) {
  auto config = format::parse_project_config("id: p\ntitle: A\n");
  ASSERT_TRUE(config);
  ::testing::internal::CaptureStderr();
  // The proposed text says title B while the record says A. The mismatch on reading back discards
  // the edit, and the record is written out instead.
  auto u = project::edit_or_rewrite("id: p\ntitle: A\n", *config, std::string("id: p\ntitle: B\n"), project::kRewriteWarning);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[zazuv] zazuv.yaml: not editable in place, rewriting the file\n");
  EXPECT_TRUE(u.rewritten);
  EXPECT_EQ(u.text, format::write_project_config(*config));
}

TEST(ScalarHelpersTest, OneLineScalars) {
  EXPECT_EQ(format::scalar_text("plain"), "plain");
  EXPECT_EQ(format::scalar_text("it's"), "it's");
  // A colon followed by a blank would read as a nested key, so this text needs quotes; an
  // apostrophe inside a word does not.
  EXPECT_EQ(format::scalar_text("a: b"), "'a: b'");
  EXPECT_EQ(format::scalar_text("two\nlines").find('\n'), std::string::npos);
  EXPECT_EQ(yaml::scalar_text(yaml::Value::of_int(7)), "7");
  EXPECT_EQ(project::trimmed_non_blank(std::string("  x ")), "x");
  EXPECT_EQ(project::trimmed_non_blank(std::string("   ")), std::nullopt);
  EXPECT_EQ(project::trimmed_non_blank(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zazuv
