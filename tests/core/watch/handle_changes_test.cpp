/*
 * Feeds batches of changed paths to watch::changes_of on a project in a temporary folder, then
 * checks which events come back, in which order, and what the store holds afterwards. A test
 * writes or removes files directly on disk, as another program would, and then names the paths in
 * a batch; no folder watcher runs here. Tests that need a path outside the project root, another
 * spelling of the root, or a batch with errors build the batch themselves and lock the store
 * first. State carries over within a test, so later steps build on what earlier batches left in
 * the store.
 */
#include "core/watch/handle_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/assets/store/asset_records.hpp"
#include "core/collections/collection.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/records/project_info.hpp"
#include "core/project/watch/changed_docs.hpp"
#include "core/research/research_records.hpp"
#include "core/revision/revision_records.hpp"
#include "core/watch/watch_fixture.hpp"

namespace zazuv {
namespace {

namespace fs = std::filesystem;
using Kind = ProjectEvent::Kind;
using testing::kinds_of;
using testing::put_file;
using testing::scene;
using testing::WatchFixture;

// Runs the callable with stderr redirected and returns what was written. GoogleTest allows one
// stderr capture at a time, so calls must not nest. The text no longer reaches the console, which
// is why the checks stream the log into their failure message.
std::string captured(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

// std::get throws if the event carries another payload, so the kind or the number of events is
// checked before this is called. The reference points into the event and lives no longer than it
// does.
const DocChangeRow& row(const ProjectEvent& e) { return std::get<DocChangeRow>(e.payload); }

TEST_F(WatchFixture, OwnWritesAndIgnoredPathsRaiseNothing) {
  ASSERT_TRUE(project::write_file(store().files, "manuscript/One.md", scene("one00001", "Mine.\n")));
  // Taken after the write through the store, so the equality checks at the end measure only what
  // handling the batches does.
  const auto counter = store().files.change_counter->load();
  const auto generation = store().index_generation;
  put("manuscript/a.md.zazuv-tmp", "half");
  put(".zazuv/cache/x", "cache");
  put(".git/index", "git");
  EXPECT_TRUE(changes({"manuscript/One.md"}).empty());
  EXPECT_TRUE(changes({"manuscript/a.md.zazuv-tmp", ".zazuv/cache/x", ".git/index", ""}).empty());
  {
    // The changes helper joins each path to the project root, so a path outside it needs a batch
    // built by hand. The braces release the guard before the store is read again.
    StoreGuard guard = project::lock_cell(*loaded.store);
    EXPECT_TRUE(watch::changes_of(*guard, testing::batch_of({tmp / "elsewhere.md"})).empty());
  }
  EXPECT_EQ(store().files.change_counter->load(), counter);
  EXPECT_EQ(store().index_generation, generation);
}

TEST_F(WatchFixture, AnOutsideEditReachesTheStoreWithItsNewHash) {
  const auto counter = store().files.change_counter->load();
  // Same counts: the binder shows nothing new, only the document changed.
  put("manuscript/One.md", scene("one00001", "The final scene.\n"));
  auto events = changes({"manuscript/One.md"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::ExternalChange});
  const DocEntry* doc = store().index.entries.at("one00001").doc();
  EXPECT_EQ(doc->body, "The final scene.\n");
  // The expected hash is read from the index after the batch, so the row must carry the hash of
  // the text just taken in, not that of the text it replaced.
  EXPECT_EQ(row(events[0]), (DocChangeRow{DocChangeRow::Kind::changed, "one00001", doc->hash}));
  EXPECT_EQ(store().files.change_counter->load(), counter + 1);

  // New counts show in the binder too.
  put("manuscript/One.md", scene("one00001", "Rewritten at length by another program.\n"));
  // The scene grows from three words to six, so a tree_changed row follows the changed row. The
  // edit before kept three words and gave one row.
  events = changes({"manuscript/One.md"});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(row(events[0]).kind, DocChangeRow::Kind::changed);
  EXPECT_EQ(row(events[1]).kind, DocChangeRow::Kind::tree_changed);
  EXPECT_EQ(store().index.entries.at("one00001").doc()->counts.words, 6u);
}

TEST_F(WatchFixture, AnOutsideRemovalIsReportedThenTheTree) {
  fs::remove(at("manuscript/Two.md"));
  const auto events = changes({"manuscript/Two.md"});
  ASSERT_EQ(events.size(), 2u);
  // The last field is left empty because a removed document has no text to hash. The removal comes
  // before the tree row.
  EXPECT_EQ(row(events[0]), (DocChangeRow{DocChangeRow::Kind::removed, "two00001", {}}));
  EXPECT_EQ(row(events[1]).kind, DocChangeRow::Kind::tree_changed);
  EXPECT_FALSE(store().index.entries.contains("two00001"));
}

TEST_F(WatchFixture, TheProjectFileIsReloadedWhenItsMeaningChanges) {
  // The bytes differ through the added YAML comments, but id and title still parse to p1 and Rain,
  // so no reload is raised.
  put("zazuv.yaml", "# notes\nid: p1\ntitle: Rain  # for now\n");
  EXPECT_TRUE(changes({"zazuv.yaml"}).empty());

  put("zazuv.yaml", "id: p1\ntitle: Storm\n");
  auto events = changes({"zazuv.yaml"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::ProjectReloaded});
  EXPECT_EQ(std::get<ReloadedPayload>(events[0].payload)->project.title, "Storm");
  EXPECT_EQ(store().config.title, "Storm");

  // The unclosed bracket makes this invalid YAML. A failed reload leaves a log line and no event,
  // and the store keeps Storm from the last good load.
  put("zazuv.yaml", "id: [p1\n");
  const std::string log = captured([&] { events = changes({"zazuv.yaml"}); });
  EXPECT_TRUE(events.empty());
  EXPECT_NE(log.find("zazuv.yaml not reloaded: "), std::string::npos) << log;
  EXPECT_EQ(store().config.title, "Storm");
}

TEST_F(WatchFixture, SideFilesRaiseTheirOwnEvents) {
  put("_assets/map-0123456789ab.png", "not really a picture");
  put("Research/clip.md", "a clip\n");
  put("timeline.yaml", "events: []\n");
  put("collections.yaml", "- {id: c1, name: Drafts, kind: manual, items: [one00001]}\n");
  // All four files are already on disk, but each batch below names one path, so each event can be
  // tied to the path that caused it.
  const auto generation = store().index_generation;

  auto events = changes({"_assets/map-0123456789ab.png"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::AssetsChanged});
  const auto& assets = *std::get<AssetsPayload>(events[0].payload);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].path, "_assets/map-0123456789ab.png");
  EXPECT_EQ(store().index_generation, generation);  // pictures are not binder nodes

  events = changes({"Research/clip.md"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::ResearchChanged});
  // Both spellings of the folder raise ResearchChanged, but clip.md is missing from the listing,
  // which holds only the file under the lower-case folder. That file also raises ExternalChange,
  // which comes first.
  put("research/paper.md", "notes\n");
  events = changes({"research/paper.md"});
  ASSERT_EQ(kinds_of(events), (std::vector<Kind>{Kind::ExternalChange, Kind::ResearchChanged}));
  const auto& listing = *std::get<ResearchPayload>(events[1].payload);
  ASSERT_EQ(listing.items.size(), 1u);
  EXPECT_EQ(listing.items[0].path, "research/paper.md");

  events = changes({"timeline.yaml"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::TimelineChanged});
  // The timeline event is a bare signal: unlike the assets, research and collections events, it
  // carries no data.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(events[0].payload));

  events = changes({"collections.yaml"});
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::CollectionsChanged});
  const auto& list = *std::get<CollectionsPayload>(events[0].payload);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Drafts");
  EXPECT_EQ(list[0].items, std::vector<std::string>{"one00001"});

  // A file that cannot be read still tells the window: there are none now.
  fs::remove(at("collections.yaml"));
  // A directory with the file's name keeps the path present but unreadable as a file, so this
  // takes the failure path and not that of a missing file.
  fs::create_directory(at("collections.yaml"));
  const std::string log = captured([&] { events = changes({"collections.yaml"}); });
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::CollectionsChanged});
  EXPECT_TRUE(std::get<CollectionsPayload>(events[0].payload)->empty());
  EXPECT_NE(log.find("collections.yaml: "), std::string::npos) << log;
}

TEST_F(WatchFixture, RoundsFromAnotherDeviceAreReadAgainAndReportedLast) {
  // Marks the cache with an entry that no file backs, so the test can tell whether a batch dropped
  // it. The round's bare folder leaves it in place; the files inside clear it.
  store().revision_cache.rounds[1].started = "cached";
  fs::create_directories(at(".zazuv/revisions/r1"));
  EXPECT_TRUE(changes({".zazuv/revisions/r1"}).empty());
  EXPECT_FALSE(store().revision_cache.rounds.empty());

  put(".zazuv/revisions/r1/round.yaml", "round: 1\nstarted: 2024-05-01T10:00:00+02:00\ndocs: 1\n");
  put(".zazuv/revisions/r1/one00001.md", "The first scene.\n");
  put("manuscript/One.md", scene("one00001", "The other scene.\n"));
  // The two round files are named first and still give a single RevisionsChanged, placed after the
  // document's event.
  const auto events = changes({".zazuv/revisions/r1/round.yaml", ".zazuv/revisions/r1/one00001.md",
                               "manuscript/One.md"});
  ASSERT_EQ(kinds_of(events), (std::vector<Kind>{Kind::ExternalChange, Kind::RevisionsChanged}));
  const RevisionStatus& status = *std::get<RevisionsPayload>(events[1].payload);
  ASSERT_EQ(status.rounds.size(), 1u);
  EXPECT_EQ(status.rounds[0].n, 1u);
  EXPECT_EQ(status.current, 1u);
  EXPECT_TRUE(store().revision_cache.rounds.empty());

  // A temporary file there is a write still going on.
  put(".zazuv/revisions/r1/two00001.md.zazuv-tmp", "half");
  EXPECT_TRUE(changes({".zazuv/revisions/r1/two00001.md.zazuv-tmp"}).empty());
}

TEST_F(WatchFixture, CopiesArrivingWhileOpenAreTakenIn) {
  // Set by hand, so the result does not depend on what opening found out about the temporary
  // folder.
  store().files.in_sync_folder = true;
  // One copy name for each sync program checked below. All three must lead back to
  // manuscript/One.md.
  const char* copies[] = {
      "manuscript/One (Laptop's conflicted copy 2024-01-02).md",
      "manuscript/One.sync-conflict-20240102-130405-ABCDEFG.md",
      "manuscript/One-LAPTOP.md",
  };
  for (const char* c : copies) put(c, scene("one00001", "The other device's text.\n"));
  const auto generation = store().index_generation;
  auto events = changes({copies[0], copies[1], copies[2]});
  ASSERT_EQ(kinds_of(events), (std::vector<Kind>{Kind::SyncConflict, Kind::ConflictArrival}));
  const auto& arrival = std::get<ConflictArrival>(events[1].payload);
  ASSERT_EQ(arrival.fresh.size(), 3u);
  std::vector<SyncSource> sources;
  for (const ConflictInfo& c : arrival.fresh) {
    EXPECT_EQ(c.path, "manuscript/One.md");
    // The copy's content is kept under its conflict id, while the copy itself leaves the
    // manuscript folder.
    EXPECT_TRUE(fs::exists(at(".zazuv/conflicts") / c.id)) << c.id;
    sources.push_back(c.source);
  }
  // Sorting makes the check independent of the order in which copies are taken in. The expected
  // list then follows the declaration order of SyncSource, so reordering that enum breaks this
  // check.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<SyncSource>{SyncSource::Dropbox, SyncSource::Syncthing, SyncSource::Onedrive}));
  for (const char* c : copies) EXPECT_FALSE(fs::exists(at(c))) << c;
  EXPECT_EQ(store().index_generation, generation);  // copies alone need no rescan
  EXPECT_EQ(std::get<SyncConflictPayload>(events[0].payload).conflicts.size(), 3u);

  // With an edit in the same batch, the edit follows the conflict events.
  put("manuscript/Two (conflicted copy).md", scene("two00001", "Theirs.\n"));
  put("manuscript/Two.md", scene("two00001", "The second story.\n"));
  events = changes({"manuscript/Two (conflicted copy).md", "manuscript/Two.md"});
  ASSERT_EQ(kinds_of(events), (std::vector<Kind>{Kind::SyncConflict, Kind::ConflictArrival, Kind::ExternalChange}));
  // Three conflicts were taken in by the batch before, yet fresh holds only the new one.
  EXPECT_EQ(std::get<ConflictArrival>(events[1].payload).fresh.size(), 1u);
  EXPECT_EQ(row(events[2]).id, "two00001");
}

TEST_F(WatchFixture, AnErrorBatchReadsTheWholeProjectAgain) {
  // What happened while the watcher was losing changes.
  put("manuscript/One.md", scene("one00001", "The final scene.\n"));
  put("manuscript/One (conflicted copy).md", scene("one00001", "Theirs.\n"));
  put("collections.yaml", "- {id: c1, name: Drafts, kind: manual}\n");
  put("_assets/map-0123456789ab.png", "png");
  put(".zazuv/revisions/r1/round.yaml", "round: 1\nstarted: 2024-05-01T10:00:00+02:00\ndocs: 0\n");
  // The batch names no paths at all, only an error, so everything expected below has to be found
  // by reading the project.
  WatchBatch lost;
  lost.errors = {"the folder watch queue overflowed; some changes were missed"};
  std::vector<ProjectEvent> events;
  const std::string log = captured([&] {
    StoreGuard guard = project::lock_cell(*loaded.store);
    events = watch::changes_of(*guard, lost);
  });
  EXPECT_NE(log.find("folder watch lost changes (the folder watch queue overflowed; some changes were missed); "
                     "reading the whole project again"),
            std::string::npos)
      << log;
  // Research and timeline are reported although this test touches neither. Documents are compared
  // instead: Two.md is unchanged and gets no row, and One.md keeps its word count, so no tree row
  // follows.
  const std::vector<Kind> want = {Kind::SyncConflict,   Kind::ConflictArrival, Kind::ExternalChange,
                                  Kind::AssetsChanged,   Kind::ResearchChanged, Kind::TimelineChanged,
                                  Kind::CollectionsChanged, Kind::RevisionsChanged};
  ASSERT_EQ(kinds_of(events), want);
  EXPECT_EQ(row(events[2]), (DocChangeRow{DocChangeRow::Kind::changed, "one00001",
                                          store().index.entries.at("one00001").doc()->hash}));
  EXPECT_FALSE(fs::exists(at("manuscript/One (conflicted copy).md")));
  EXPECT_EQ(std::get<CollectionsPayload>(events[6].payload)->size(), 1u);
  EXPECT_EQ(std::get<RevisionsPayload>(events[7].payload)->rounds.size(), 1u);
}

TEST_F(WatchFixture, PathsUnderTheCanonicalRootCount) {
  const fs::path link = tmp / "linked-book";
  fs::create_directory_symlink(root, link);
  // Opens the project again through the link, while root and put still use the real folder. The
  // batch below therefore names a path that does not start with the folder the project was opened
  // under.
  open_at(link);
  put("manuscript/One.md", scene("one00001", "The final scene.\n"));
  std::vector<ProjectEvent> events;
  {
    StoreGuard guard = project::lock_cell(*loaded.store);
    events = watch::changes_of(*guard, testing::batch_of({fs::canonical(root) / "manuscript/One.md"}));
  }
  ASSERT_EQ(kinds_of(events), std::vector<Kind>{Kind::ExternalChange});
  EXPECT_EQ(row(events[0]).id, "one00001");
}

TEST(WatchRebase, PathsUnderTheCanonicalRootMoveUnderTheRoot) {
  const fs::path root = "/home/ann/Book";
  const std::optional<fs::path> real = fs::path("/data/ann/Book");
  struct Case {
    fs::path in;
    fs::path out;
  };
  // The second case expects the root without a trailing separator, since std::filesystem treats
  // the two spellings as unequal. Booklet begins with the same letters as Book but is another
  // folder, so the prefix must match whole path components.
  const Case cases[] = {
      {"/data/ann/Book/manuscript/One.md", "/home/ann/Book/manuscript/One.md"},
      {"/data/ann/Book", "/home/ann/Book"},
      {"/home/ann/Book/zazuv.yaml", "/home/ann/Book/zazuv.yaml"},
      {"/data/ann/Booklet/x.md", "/data/ann/Booklet/x.md"},
      {"/elsewhere/x.md", "/elsewhere/x.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(watch::rebase_path(root, real, c.in), c.out) << c.in;
  // With no canonical root to compare against, a path comes back unchanged.
  EXPECT_EQ(watch::rebase_path(root, std::nullopt, "/data/ann/Book/x.md"), "/data/ann/Book/x.md");
}

}  // namespace
}  // namespace zazuv
