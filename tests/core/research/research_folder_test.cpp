/*
 * Checks the research folder from end to end: listing, adding, creating notes, removing, importing
 * from disk and resolving a path. Most operations return a fresh listing with their result, so a
 * test can check the answer and the files on disk together. Items are named by their path from the
 * project root, and a path of the wrong form is told apart from one that is simply not there.
 * Removal has two cases: without a history the file is just deleted, with one a checkpoint comes
 * first, and what that doesn't hold is copied under .zazuv/kept.
 */
#include "core/research/research_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "core/history/service/history_fixture.hpp"
#include "core/project/binder_fixture.hpp"
#include "core/research/research_work.hpp"

namespace zazuv::research {
namespace {

using testing::BinderProject;

const std::string kPdf = "%PDF-1.4 a paper";
// These 8 bytes are the PNG signature; the text after them is filler, enough for a file that is
// recognized by its opening bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";

std::vector<std::string> paths_of(const ResearchListing& l) {
  std::vector<std::string> out;
  for (const ResearchItem& i : l.items) out.push_back(i.path);
  return out;
}

// A failed listing is recorded as a test failure and replaced by an empty one, so the caller's own
// checks still run.
ResearchListing listed(BinderProject& p) {
  auto l = list_items(p.store());
  EXPECT_TRUE(l) << l.error().message();
  return l.value_or(ResearchListing{});
}

TEST(ResearchListing, OrdersByTitleNaturallyWithoutCaseOrAccents) {
  BinderProject p;
  EXPECT_TRUE(listed(p).items.empty());  // no folder yet
  p.put("research/Chapter 10.pdf", kPdf);
  p.put("research/chapter 2.pdf", kPdf);
  p.put("research/b/Chapter 2.pdf", kPdf);
  p.put("research/Émile.png", kPng);
  p.put("research/Eve.png", kPng);
  p.put("research/.hidden/x.pdf", kPdf);
  p.put("research/y.pdf.zazuv-tmp", kPdf);
  p.put("research/zoo.docx", "zz");
  // The two files titled chapter 2 are equal without case, and the one in b comes first, as its
  // path sorts before the other. Émile precedes Eve because the accent is ignored and m comes
  // before v. The hidden folder and the .zazuv-tmp name are passed over, while zoo.docx is listed
  // whatever its content.
  EXPECT_EQ(paths_of(listed(p)),
            (std::vector<std::string>{"research/b/Chapter 2.pdf", "research/chapter 2.pdf", "research/Chapter 10.pdf",
                                      "research/Émile.png", "research/Eve.png", "research/zoo.docx"}));
  // Digit runs compare as numbers, so leading zeros make no difference and two unequal strings can
  // compare equal.
  EXPECT_EQ(natural_compare(U"a01", U"a1"), std::strong_ordering::equal);
  EXPECT_EQ(natural_compare(U"a9", U"a10"), std::strong_ordering::less);
  EXPECT_EQ(natural_compare(U"ab", U"a"), std::strong_ordering::greater);
}

TEST(ResearchListing, ItemsCarryKindTitleIdAndSize) {
  BinderProject p;
  p.put("research/clip.md", "---\nid: clip01\ntitle: A Clipped Page\nsource: ' https://e.org/a '\nfetched: ''\n---\nx\n");
  p.put("research/plain.md", "no front matter\n");
  // The limit is 20 * 1024 * 1024 = 20,971,520 bytes: a file of exactly that size is not large,
  // one byte more is.
  p.put("research/big.bin", std::string(20'971'521, 'b'));
  p.put("research/edge.bin", std::string(20'971'520, 'e'));
  p.rescan();
  const ResearchListing l = listed(p);
  ASSERT_EQ(l.items.size(), 4u);
  const ResearchItem clip = find_listed(l, "research/clip.md").value();
  EXPECT_EQ(clip.kind, ResearchKind::note);
  EXPECT_EQ(clip.title, "A Clipped Page");
  EXPECT_EQ(clip.id, std::optional<std::string>("clip01"));
  EXPECT_EQ(clip.source, std::optional<std::string>("https://e.org/a"));
  EXPECT_EQ(clip.fetched, std::nullopt);
  // Missing values stay in the JSON as null instead of losing their key.
  EXPECT_EQ(json::to_json(find_listed(l, "research/edge.bin").value()),
            R"({"path":"research/edge.bin","kind":"other","title":"edge","id":null,"bytes":20971520,)"
            R"("large":false,"source":null,"fetched":null})");
  EXPECT_TRUE(find_listed(l, "research/big.bin")->large);
  EXPECT_EQ(find_listed(l, "research/plain.md")->title, "plain");
  EXPECT_EQ(find_listed(l, "research/nope.md").error().kind(), CoreError::Kind::NotFound);
}

TEST(ResearchAdd, SkipsRefusedOffersAndFindsStoredContent) {
  BinderProject p;
  // The offers arrive already classified. A skip among them goes into the result and doesn't stop
  // the files after it. PNG bytes under the name p.jpg are accepted, and the name keeps its
  // extension.
  auto first = add_files(p.handle(), std::nullopt,
                         {ResearchOffer{"Paper.pdf", kPdf, classify_file("Paper.pdf", kPdf)},
                          make_skip("gone.pdf", SkipReason::not_found),
                          ResearchOffer{"p.jpg", kPng, classify_file("p.jpg", kPng)}});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->added.size(), 2u);
  EXPECT_EQ(first->added[0].path, "research/Paper.pdf");
  EXPECT_EQ(first->added[1].path, "research/p.jpg");
  EXPECT_EQ(first->skipped, (std::vector<ResearchSkip>{{"gone.pdf", SkipReason::not_found}}));
  auto again = add_file(p.handle(), std::nullopt, "C:\\Users\\me\\copy.png", kPng);
  ASSERT_TRUE(again);
  // These bytes are already stored, so the answer names the old file, the offered name is dropped
  // and the listing stays at two.
  EXPECT_EQ(again->added.at(0).path, "research/p.jpg");
  EXPECT_EQ(again->listing.items.size(), 2u);
  // A name with folders is offered under its last part, trimmed.
  auto named = add_file(p.handle(), std::nullopt, "a/b\\ Notes.txt ", "hello");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->added.at(0).path, "research/Notes.md");
  // Another load's instance writes nothing.
  auto other = add_file(p.handle(), std::string("not-this-one"), "x.pdf", "%PDF-other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), CoreError::Kind::NoProject);
  EXPECT_FALSE(p.exists("research/x.pdf"));
}

TEST(ResearchNotes, TitlesAreCleanedAndNamesMadeFree) {
  BinderProject p;
  // The clash is found although ideas.MD differs in case, in both stem and extension, so the new
  // file is named Ideas-2.md. The number goes into the name alone; the title stays Ideas.
  p.put("research/ideas.MD", "old\n");
  auto made = create_note(p.handle(), "  Ideas \n");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(p.read("research/Ideas-2.md"), "---\nid: " + made->id + "\ntitle: Ideas\n---\n");
  auto item = std::ranges::find(made->listing.items, std::optional<std::string>(made->id), &ResearchItem::id);
  ASSERT_NE(item, made->listing.items.end());
  EXPECT_EQ(item->title, "Ideas");
  auto blank = create_note(p.handle(), " \t\n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "invalid request: the title is empty");
  auto longer = create_note(p.handle(), std::string(300, 'x'));
  ASSERT_TRUE(longer);
  auto it = std::ranges::find(longer->listing.items, std::optional<std::string>(longer->id), &ResearchItem::id);
  ASSERT_NE(it, longer->listing.items.end());
  EXPECT_EQ(it->title, std::string(200, 'x'));
}

TEST(ResearchRemove, RefusesUnsafeOrUnlistedPathsAndDeletesWithoutHistory) {
  BinderProject p;
  p.put("research/a.pdf", kPdf);
  // Since a.pdf exists, the spellings that lead to it are refused for their form, not because a
  // file is missing. A well-formed path without a file gives NotFound instead.
  for (std::string_view bad : {"research/../zazuv.yaml", "research\\a.pdf", "c:/research/a.pdf", "/research/a.pdf",
                               "manuscript/a.md", "research/./a.pdf"}) {
    auto r = remove_item(p.handle(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), fmt::format("invalid request: {} is not a research file", bad));
  }
  EXPECT_EQ(remove_item(p.handle(), "research/b.pdf").error().kind(), CoreError::Kind::NotFound);
  auto gone = remove_item(p.handle(), "research/a.pdf");
  ASSERT_TRUE(gone) << gone.error().message();
  // No history was opened for this project, so there is no checkpoint, and the file is deleted
  // without a kept copy.
  EXPECT_EQ(gone->checkpoint, std::nullopt);
  EXPECT_TRUE(gone->kept.empty());
  EXPECT_TRUE(gone->listing.items.empty());
  EXPECT_FALSE(p.exists("research/a.pdf"));
}

TEST(ResearchRemove, KeepsWhatTheHistoryDoesNotHold) {
  testing::HistoryProject p;
  p.store().clock = p.clock;  // one second for both removals
  const std::string huge(20'971'521, 'h');  // the history leaves such files out
  std::filesystem::create_directories(p.root() / "research");
  testing::put_file(p.root() / "research/big.bin", huge);
  testing::put_file(p.root() / "research/small.pdf", kPdf);
  ::testing::internal::CaptureStderr();
  auto first = remove_item(p.handle(), "research/big.bin");
  // The captured text is fetched before the first ASSERT, because an early return would leave the
  // capture running for later tests.
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->checkpoint);
  EXPECT_EQ(first->checkpoint->reason, CheckpointReason::before_research_remove);
  ASSERT_EQ(first->kept.size(), 1u);
  EXPECT_TRUE(first->kept[0].starts_with(".zazuv/kept/")) << first->kept[0];
  EXPECT_TRUE(first->kept[0].ends_with("/research/big.bin")) << first->kept[0];
  EXPECT_EQ(testing::slurp(p.root() / first->kept[0]), huge);
  EXPECT_NE(warned.find("isn't in History: kept as"), std::string::npos);
  // The same name again in the same second takes a free name beside it.
  testing::put_file(p.root() / "research/big.bin", huge + "2");
  auto second = remove_item(p.handle(), "research/big.bin");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->kept.size(), 1u);
  EXPECT_TRUE(second->kept[0].ends_with("/research/big-2.bin")) << second->kept[0];
  // A file the history holds is simply deleted.
  auto small = remove_item(p.handle(), "research/small.pdf");
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->kept.empty());
  EXPECT_FALSE(std::filesystem::exists(p.root() / "research/small.pdf"));
  // Deleting without a copy loses nothing here, since the commit at HEAD still has the bytes.
  EXPECT_EQ(p.git_out("show HEAD:research/small.pdf"), kPdf);
}

// Another program's write just before the removal took the write lock, of
// the same size as what the checkpoint holds: the file is kept as it is now.
TEST(ResearchRemove, KeepsAFileRewrittenSinceTheCheckpoint) {
  BinderProject p;
  history::open_history(p.handle(), testing::quiet_options(p.dir / "repos", std::make_shared<testing::StepClock>()));
  p.put("research/a.pdf", kPdf);
  // The flag limits the rewrite to the first time write.lock is taken. Both texts have 16 bytes,
  // so a comparison by size alone would miss the change, and the newer bytes would be lost with
  // the file.
  bool rewritten = false;
  p.fa->before(testing::FaultOp::LockFile, [&](const std::filesystem::path& path) {
    if (rewritten || path.filename() != "write.lock") return;
    rewritten = true;
    testing::put_file(p.root() / "research/a.pdf", "%PDF-1.4 b paper");
  });
  auto r = remove_item(p.handle(), "research/a.pdf");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(rewritten);
  ASSERT_TRUE(r->checkpoint);
  ASSERT_EQ(r->kept.size(), 1u);
  EXPECT_EQ(p.read(r->kept[0]), "%PDF-1.4 b paper");
  EXPECT_FALSE(p.exists("research/a.pdf"));
}

TEST(ResearchImport, RefusesEachBadPathInOrderAndTakesTheRest) {
  BinderProject p;
  const std::filesystem::path out = p.dir / "outside";
  std::filesystem::create_directories(out / "folder");
  testing::put_file(out / "empty.pdf", "");
  testing::put_file(out / "good.pdf", kPdf);
  testing::put_file(out / "tool.exe", "MZ");
  // Opening a pipe for reading normally blocks until a writer appears, so the import has to refuse
  // it without hanging.
  ASSERT_EQ(::mkfifo((out / "pipe.pdf").c_str(), 0600), 0);
  std::filesystem::create_symlink(out / "good.pdf", out / "link.pdf");
  const std::vector<std::string> paths{(out / "missing.pdf").string(), (out / "folder").string(),
                                       (out / "empty.pdf").string(),   (out / "good.pdf").string(),
                                       (out / "tool.exe").string(),    (out / "pipe.pdf").string(),
                                       (out / "link.pdf").string()};
  ::testing::internal::CaptureStderr();
  auto r = import_files(p.handle(), paths);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->skipped, (std::vector<ResearchSkip>{{"missing.pdf", SkipReason::not_found},
                                                   {"folder", SkipReason::folder},
                                                   {"empty.pdf", SkipReason::empty},
                                                   {"tool.exe", SkipReason::unsupported},
                                                   {"pipe.pdf", SkipReason::unreadable}}));
  // Import follows the link. good.pdf is stored first and link.pdf then matches its bytes, so
  // added names the one stored file twice.
  ASSERT_EQ(r->added.size(), 2u);  // the link's target is the same content
  EXPECT_EQ(r->added[0].path, "research/good.pdf");
  EXPECT_EQ(r->added[1].path, "research/good.pdf");
  EXPECT_NE(warned.find("pipe.pdf not read: "), std::string::npos) << warned;

  // The limit counts paths, not distinct files: the same path 51 times is refused as a whole, 50
  // times passes.
  const std::vector<std::string> many(51, (out / "good.pdf").string());
  auto too_many = import_files(p.handle(), many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "invalid request: at most 50 files at once, not 51");
  EXPECT_TRUE(import_files(p.handle(), std::vector<std::string>(50, (out / "good.pdf").string())));
}

TEST(ResearchResolve, HandsOutOnlyRegularFilesInsideTheFolder) {
  BinderProject p;
  p.put("research/a.pdf", kPdf);
  p.put("secret.pdf", kPdf);
  // The link lies inside the folder but its target doesn't, so following it would hand out a file
  // from elsewhere in the project.
  std::filesystem::create_symlink(p.root() / "secret.pdf", p.root() / "research/out.pdf");
  auto ok = resolve_item_path(p.handle(), "research/a.pdf");
  ASSERT_TRUE(ok) << ok.error().message();
  // The result has its links resolved, so the expected path goes through canonical too; the
  // temporary folder may itself lie behind a link.
  EXPECT_EQ(*ok, std::filesystem::canonical(p.root() / "research/a.pdf"));
  // A link is never listed, so it is never handed out.
  auto out = resolve_item_path(p.handle(), "research/out.pdf");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(resolve_item_path(p.handle(), "research/../secret.pdf").error().message(),
            "invalid request: research/../secret.pdf is not a research file");
  EXPECT_EQ(resolve_item_path(p.handle(), "research/b.pdf").error().kind(), CoreError::Kind::NotFound);
}

TEST(ResearchText, NewlinesEndInExactlyOneLineFeed) {
  // A \r\n pair counts as one line end, as does a lone \r. Line feeds at the end shrink to one, or
  // one is added, even to empty text, while outer spaces stay.
  struct Case {
    std::string_view in, out;
  } cases[] = {{"a\r\nb\rc", "a\nb\nc\n"}, {"a\n\n\n", "a\n"}, {"", "\n"}, {"  a  ", "  a  \n"}, {"\r\r", "\n"}};
  for (const Case& c : cases) EXPECT_EQ(normalize_newlines(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zazuv::research
