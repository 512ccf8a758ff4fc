/*
 * Runs whole compiles against a temporary folder and checks the result, the warnings, the progress
 * reports and the files left on disk. Job sets up a small book whose text names three pictures,
 * two of which exist, and its sink records each report for later checks. The failure cases use a
 * missing folder, injected write and rename errors or a cancel flag, and check that the run takes
 * away what it made and leaves older files alone. Small helpers for picture headers and for names
 * are tested directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fs/disk_file_access.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/export_fixture.hpp"
#include "core/export/pictures.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::export_ {
namespace {

namespace fs = std::filesystem;
using testing::kGif;
using testing::kPng;
using testing::put_file;
using testing::TempDir;


// Each test gets its own folder and input, so it can change the input or damage the folder without
// touching another test.
struct Job {
  TempDir dir;
  CompileInput input;
  std::vector<CompileProgress> events;
  Job() {
    put_file(dir / "book/_assets/a.png", kPng);
    put_file(dir / "book/_assets/b.gif", kGif);
    // c.png is named here but never created, so a successful compile of this input carries the
    // warning ImagesSkipped{1}.
    input = testing::input_of({{"d1", "One ![a](../_assets/a.png)\n\n![b](../_assets/b.gif) ![c](../_assets/c.png)"},
                               {"d2", "Two"}});
    input.root = dir / "book";
  }
  // The returned function holds a pointer to this Job, so the Job must stay in place and alive
  // until the compile ends.
  ProgressSink sink() {
    return [this](JobStage s, std::uint32_t d, std::uint32_t t) { events.push_back({0, s, d, t}); };
  }
  Result<CompileResult> run(CompileFormat f, const fs::path& target, const FileAccess& fa) {
    return run_compile(input, default_preset(f), target, fa, sink());
  }
};

TEST(PictureProbe, Formats) {
  auto png = probe_picture(kPng);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, "image/png");
  EXPECT_EQ(png->width, 1u);
  EXPECT_EQ(probe_picture(kGif)->mime, "image/gif");
  EXPECT_FALSE(probe_picture("not a picture"));
  // The first 20 bytes of a PNG are the signature, the length and type of the first chunk and the
  // width. The height is cut off, so the probe must refuse the data rather than read past its end.
  EXPECT_FALSE(probe_picture(kPng.substr(0, 20)));
  // The folder is dropped, and the space and the question mark each become a hyphen.
  EXPECT_EQ(picture_file_name("_assets/my pic?.png"), "my-pic-.png");
}

TEST(CompileJob, MarkdownWithPictures) {
  Job job;
  DiskFileAccess disk;
  fs::path target = job.dir / "out/novel.md";
  // The target's folder must exist beforehand, since a compile fails on a missing one instead of
  // making it.
  fs::create_directories(target.parent_path());
  auto r = job.run(CompileFormat::md, target, disk);
  ASSERT_TRUE(r) << r.error().message();
  // Three files are the Markdown and the two pictures that exist; the missing third is counted in
  // the warning instead.
  EXPECT_EQ(r->files, 3u);
  EXPECT_EQ(r->docs, 2u);
  EXPECT_FALSE(r->pages);
  EXPECT_EQ(r->warnings, (std::vector<CompileWarning>{{CompileWarning::ImagesSkipped{1}}}));
  EXPECT_EQ(testing::slurp(job.dir / "out/novel-images/a.png"), kPng);
  EXPECT_EQ(testing::slurp(job.dir / "out/novel-images/b.gif"), kGif);
  std::string md = testing::slurp(target);
  // The byte count covers the main file alone, not the pictures beside it.
  EXPECT_EQ(r->bytes, md.size());
  EXPECT_NE(md.find("![a](novel-images/a.png)"), std::string::npos);
  // The first and the last report of the reading stage are always sent;
  // the middle one only when 50 ms passed since the first.
  ASSERT_GE(job.events.size(), 4u);
  ASSERT_LE(job.events.size(), 5u);
  EXPECT_EQ(job.events[0].stage, JobStage::reading);
  EXPECT_EQ(job.events[0].done, 0u);
  // Counting from the end keeps the checks valid whether or not the optional middle report was
  // sent.
  const auto n = job.events.size();
  EXPECT_EQ(job.events[n - 3].stage, JobStage::reading);
  EXPECT_EQ(job.events[n - 3].done, 2u);
  EXPECT_EQ(job.events[n - 2].stage, JobStage::writing);
  EXPECT_EQ(job.events.back().done, 2u);
}

TEST(CompileJob, NothingToCompileSendsNothing) {
  Job job;
  job.input.entries.clear();
  DiskFileAccess disk;
  auto r = job.run(CompileFormat::html, job.dir / "x.html", disk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid request: nothing to compile");
  // The refusal comes before the first progress report, and no target file appears.
  EXPECT_TRUE(job.events.empty());
  EXPECT_FALSE(fs::exists(job.dir / "x.html"));
}

TEST(CompileJob, AMissingFolderFailsFirstAndIsNamed) {
  Job job;
  DiskFileAccess disk;
  put_file(job.dir / "a-file", "x");
  const fs::path missing = job.dir / "no such folder";
  // The error names the target's direct parent, even when a folder higher up is the one missing. A
  // plain file in the place of the folder gives ENOTDIR. The texts come from strerror because
  // their wording differs between platforms.
  const std::pair<fs::path, std::string> cases[] = {
      {missing / "b.pdf", "i/o error at " + missing.string() + ": " + std::strerror(ENOENT)},
      {missing / "deeper/b.md", "i/o error at " + (missing / "deeper").string() + ": " + std::strerror(ENOENT)},
      {job.dir / "a-file/b.epub", "i/o error at " + (job.dir / "a-file").string() + ": " + std::strerror(ENOTDIR)},
  };
  for (const auto& [target, message] : cases) {
    job.events.clear();
    // The preset is PDF for each target, whatever its extension, so the folder check is seen to
    // depend on the path alone.
    auto r = run_compile(job.input, default_preset(CompileFormat::pdf), target, disk, job.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
    // Nothing was read or typeset, and nothing was made.
    EXPECT_TRUE(job.events.empty());
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST(CompileJob, FailedMainWriteRemovesOnlyWhatItMade) {
  Job job;
  testing::FaultFileAccess disk;
  // An earlier compile left a picture of its own in the folder.
  put_file(job.dir / "book-images/old.png", kPng);
  // A full disk fails the main file's temporary write.
  fs::path target = job.dir / "\xff\xfe.md";
  // The dot at the end of the pattern matches the temporary file, which has a further suffix after
  // .md, and not the final name. The target's stem is not valid UTF-8, and the picture folder is
  // then called book-images.
  disk.fail_matching(testing::FaultOp::WriteFresh, "\xff\xfe.md.", IoError::from_errno(ENOSPC), 0, 1000);
  auto r = job.run(CompileFormat::md, target, disk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  // The folder existed before the run, so cleaning up must go file by file: this run's pictures go
  // and old.png stays.
  EXPECT_FALSE(fs::exists(job.dir / "book-images/a.png"));
  EXPECT_FALSE(fs::exists(job.dir / "book-images/b.gif"));
  EXPECT_TRUE(fs::exists(job.dir / "book-images/old.png"));
  EXPECT_FALSE(fs::exists(target));

  // With the folder gone, the second run has to create it and therefore has to remove it too. The
  // fault is still set, so the main write fails again.
  fs::remove_all(job.dir / "book-images");
  r = job.run(CompileFormat::md, target, disk);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(job.dir / "book-images")) << "the folder it made is gone again";
}

TEST(CompileJob, BusyTargetKeepsTheOldFile) {
  Job job;
  auto fa = std::make_shared<testing::FaultFileAccess>();
  fs::path target = job.dir / "b.html";
  put_file(target, "old");
  // The output is written under a temporary name and then renamed over the target. The rename
  // fails for 30 seconds, so a retry within that time meets the same error, and the old file is
  // never replaced.
  fa->fail_for(testing::FaultOp::Rename, std::chrono::seconds(30), testing::sharing_violation());
  auto r = job.run(CompileFormat::html, target, *fa);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "i/o error at " + target.string() + ": the file is held by another program");
  EXPECT_EQ(testing::slurp(target), "old");
  EXPECT_FALSE(fs::exists(job.dir / "b.html.zazuv-tmp"));
}

TEST(CompileJob, CancelledCompileWritesNothing) {
  Job job;
  DiskFileAccess disk;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  fs::path target = job.dir / "c.epub";
  // The flag is set from inside the first progress report, so the cancel arrives when the job is
  // already running, not before it starts.
  auto r = run_compile(job.input, default_preset(CompileFormat::epub), target, disk,
                       [&](JobStage, std::uint32_t, std::uint32_t) { cancel->store(true); }, cancel);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(job.dir / "c.epub.zazuv-tmp"));
}

TEST(CompileJob, DocxCountsCommentsInNotes) {
  Job job;
  // Comments in the main text are written as DOCX comments and not counted.
  job.input.docs["d2"].body = "Two {>>main<<}[^n]\n\n[^n]: {==a==}{>>x<<} {>>y<<}\n";
  // Two comments sit in the note, x on its highlight and y as a point, so the DOCX warning says 2;
  // the one in the main text is left out of the count.
  job.input.comments = CompileComments::keep;
  DiskFileAccess disk;
  CompilePreset p = default_preset(CompileFormat::docx);
  // A null sink is allowed; the compile then runs without reporting progress.
  auto r = run_compile(job.input, p, job.dir / "b.docx", disk, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->warnings, (std::vector<CompileWarning>{{CompileWarning::ImagesSkipped{1}},
                                                      {CompileWarning::CommentsSkipped{2}}}));
  // Other formats carry note comments and warn of nothing.
  auto html = run_compile(job.input, default_preset(CompileFormat::html), job.dir / "b.html", disk, nullptr);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_EQ(html->warnings, (std::vector<CompileWarning>{{CompileWarning::ImagesSkipped{1}}}));
}

TEST(CompileJob, Helpers) {
  EXPECT_EQ(images_dir_name("novel"), "novel-images");
  // The single dot is dropped and b is cancelled by the .. after it, leaving /a/c. A leading ..
  // has nothing before it to cancel, so ../x stays as it is.
  EXPECT_EQ(normalize_lexically("/a/./b/../c"), fs::path("/a/c"));
  EXPECT_EQ(normalize_lexically("../x"), fs::path("../x"));
}

}  // namespace
}  // namespace zazuv::export_
