/*
 * Runs the scene memory build on a small book in a temporary folder, with a fake model and a fixed
 * clock. A build compares scenes with the records on disk, sends those in scope to the model,
 * parses each reply and writes one JSON record per scene, then reports counts, failures and
 * progress. Other tests cover the parts around it: reading replies, resolving names to entries,
 * clearing the folder and estimating cost.
 */
#include "core/ai/tasks/memory_build.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ai_task_fixture.hpp"
#include "base/fs/disk_file_access.hpp"
#include "core/ai/tasks/instructions.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::memory {
namespace {

namespace fs = std::filesystem;

class FixedClock final : public stats::Clock {
 public:
  // Midnight UTC on 1 January 2026 with an offset of 3600 seconds, which is why built_at reads
  // 01:00:00+01:00.
  stats::LocalTime now() const override { return stats::LocalTime{1'767'225'600, 0, 3600}; }
};

// Answers each scene with a memory naming the keeper, and records what was sent.
struct FakeModel {
  std::vector<ai::ModelPrompt> sent;
  std::map<std::string, ai::AiFailureKind> fail;  // scene id to failure
  // The returned callable points back at this object, so the model must outlive it and stay in
  // place.
  ai::ModelCall call() {
    return [this](const ai::ModelPrompt& p, const ai::CancelFlag&) -> ai::ModelResult {
      // Recorded before the failure check, so prompts that fail are counted as sent too.
      sent.push_back(p);
      for (const auto& [id, kind] : fail)
        if (p.text.starts_with("Scene id: " + id + "\n")) return std::unexpected(ai::AiFailure{kind, "no"});
      // Untidy on purpose: words before the JSON, a name repeated with spaces around it, a bare
      // string for where, and blank values that must be dropped.
      return ai::ModelAnswer{R"(Here: {"summary": "Something happens.", "who": ["the keeper", " Ferryman ", "Ferryman"],
                              "where": "tower", "when": "  ", "changes": ["a", " "]})",
                             10, 5, 2};
    };
  }
};

// Everything one build needs. The callbacks in job capture this, so an instance must not be copied
// or moved. The known ids are read from view at call time, so edits a test makes to the view
// count.
struct Build {
  testing::TempDir dir;
  DiskFileAccess files;
  ai::ProjectView view = testing::small_book();
  FakeModel model;
  std::vector<ai::AiMemoryProgress> progress;
  MemoryJob job{7, std::make_shared<std::atomic<bool>>(false), std::make_shared<FixedClock>(),
                [this](const ai::AiMemoryProgress& p) { progress.push_back(p); },
                [this] { return std::optional<std::set<std::string>>(view.known_ids); }};

  Result<ai::AiMemoryBuilt> run(ai::AiMemoryScope scope) {
    // Progress starts over with each run, but model.sent does not, so a test that runs twice
    // clears it itself.
    progress.clear();
    return build(files, dir.path(), view, {AiProviderId::ollama, "llama"}, model.call(), scope, job);
  }
};

TEST(MemoryBuild, WritesOneRecordPerSceneAndRebuildsOnlyWhatChanged) {
  Build b;
  auto built = b.run(ai::AiMemoryScope::stale);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->built, 3u);
  EXPECT_EQ(built->input_tokens, 30u);
  EXPECT_EQ(built->status.built, 3u);
  EXPECT_EQ(built->status.built_at, "2026-01-01T01:00:00+01:00");
  // One report before the first scene and one after each of the three.
  ASSERT_EQ(b.progress.size(), 4u);
  EXPECT_EQ(b.progress.back(), (ai::AiMemoryProgress{7, 3, 3, std::nullopt}));
  ASSERT_EQ(b.model.sent.size(), 3u);
  EXPECT_EQ(b.model.sent[0].instructions, memory_instructions());
  EXPECT_EQ(b.model.sent[0].max_output, 600u);
  // One line per entry with tabs between id, kind, title and other names. An entry without other
  // names still ends in its tab.
  EXPECT_EQ(*b.model.sent[0].context, "c1\tcharacter\tTobin Vale\tTobin; the keeper\nl1\tlore\tThe Lamp Rule\t\n");
  // Comments never reach the model.
  EXPECT_EQ(b.model.sent[1].text, "Scene id: s2\nTitle: The Lamp\n\nMara lights the lamp. The storm rolls in from the west.");

  auto record = load_scene_memory(b.files, b.dir.path(), "s1");
  ASSERT_TRUE(record);
  // Three names came in, but the two spellings of Ferryman are one after trimming.
  EXPECT_EQ(record->who.size(), 2u);
  // The keeper is another name of Tobin Vale, so it resolves to his entry. Ferryman matches no
  // entry and is kept by name.
  EXPECT_EQ(record->who[0].id, "c1");
  EXPECT_EQ(record->who[1].name, "Ferryman");
  EXPECT_EQ(record->where[0].name, "tower");
  EXPECT_FALSE(record->when);
  EXPECT_EQ(record->changes, std::vector<std::string>{"a"});
  EXPECT_EQ(record->entries, std::vector<std::string>{"c1"});
  EXPECT_EQ(record->hash, content_hash("Arrival", b.view.documents[0].body));

  // One retyped word keeps a memory current; a rewrite makes it stale.
  b.view.documents[0].body = "Tobin Vale steps off the ferry at dusk and looks up at the grey tower.";
  b.view.documents[2].body = "Nothing of the old morning remains in this new text at all, not one line.";
  // The first scene counts as changed but still usable, the third as stale, and the second is
  // untouched. The next run therefore builds 1 and finds 2 fresh.
  auto status_now = status(b.files, b.dir.path(), b.view);
  EXPECT_EQ(status_now.changed, 1u);
  EXPECT_EQ(status_now.stale, 1u);
  b.model.sent.clear();
  built = b.run(ai::AiMemoryScope::stale);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->built, 1u);
  EXPECT_EQ(built->fresh, 2u);
  ASSERT_EQ(b.model.sent.size(), 1u);
  EXPECT_TRUE(b.model.sent[0].text.starts_with("Scene id: s3\n"));
}

TEST(MemoryBuild, AStopFailureEndsTheBuildAndOthersAreCounted) {
  Build b;
  // Two kinds of failure: a rate limit costs only its own scene, while a refused login would hit
  // every later scene and stops the build. The scene that stopped it is reported in stopped, not
  // in failed, and does not count as done.
  b.model.fail = {{"s2", ai::AiFailureKind::rate_limited}, {"s3", ai::AiFailureKind::auth_failed}};
  auto built = b.run(ai::AiMemoryScope::all);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->built, 1u);
  EXPECT_EQ(built->failed, (std::vector<ai::AiMemoryFailed>{{"s2", ai::AiFailureKind::rate_limited}}));
  EXPECT_EQ(built->stopped, ai::AiFailureKind::auth_failed);
  EXPECT_EQ(b.progress.back().done, 2u);
  EXPECT_FALSE(fs::exists(b.dir / ".zazuv/ai/scenes/s3.json"));
}

TEST(MemoryBuild, AnIdThatIsNoPlainIdNamesNoFile) {
  Build b;
  b.view.documents[0].id = "../../escape";
  auto built = b.run(ai::AiMemoryScope::all);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->built, 2u);
  EXPECT_EQ(built->failed, (std::vector<ai::AiMemoryFailed>{{"../../escape", ai::AiFailureKind::bad_response}}));
  // The bad id is turned down before the model is asked, so it costs no request.
  EXPECT_EQ(b.model.sent.size(), 2u);
  EXPECT_FALSE(fs::exists(b.dir.path().parent_path() / "escape.json"));
}

TEST(MemoryBuild, ACancelledBuildSendsNothingMore) {
  Build b;
  // Set before the run, so only the opening report with 0 of 3 is made.
  b.job.cancel->store(true);
  auto built = b.run(ai::AiMemoryScope::all);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->cancelled);
  EXPECT_TRUE(b.model.sent.empty());
  EXPECT_EQ(b.progress, (std::vector<ai::AiMemoryProgress>{{7, 0, 3, std::nullopt}}));
}

TEST(MemoryBuild, OldOrphansGoYoungOnesAndForeignFilesStay) {
  Build b;
  testing::put_file(b.dir / ".zazuv/ai/scenes/gone.json", "{}");
  testing::put_file(b.dir / ".zazuv/ai/scenes/young.json", "{}");
  testing::put_file(b.dir / ".zazuv/ai/scenes/notes.txt", "{}");
  // Old enough to be removed. The text file gets the same age, so its survival is due to its name
  // and not its time.
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  fs::last_write_time(b.dir / ".zazuv/ai/scenes/gone.json", old);
  fs::last_write_time(b.dir / ".zazuv/ai/scenes/notes.txt", old);
  ASSERT_TRUE(b.run(ai::AiMemoryScope::stale));
  EXPECT_FALSE(fs::exists(b.dir / ".zazuv/ai/scenes/gone.json"));
  EXPECT_TRUE(fs::exists(b.dir / ".zazuv/ai/scenes/young.json"));
  EXPECT_TRUE(fs::exists(b.dir / ".zazuv/ai/scenes/notes.txt"));

  fs::last_write_time(b.dir / ".zazuv/ai/scenes/young.json", old);
  // With an incomplete view a missing scene may still exist, so its record stays even though it is
  // now old.
  b.view.view_complete = false;
  ASSERT_TRUE(b.run(ai::AiMemoryScope::stale));
  EXPECT_TRUE(fs::exists(b.dir / ".zazuv/ai/scenes/young.json"));
}

// A memory folder that is a link (a project from elsewhere can hold one)
// leads out of the project: nothing is removed or written through it.
TEST(MemoryBuild, NothingIsRemovedOrWrittenThroughALinkedFolder) {
  for (const char* linked : {".zazuv", ".zazuv/ai", ".zazuv/ai/scenes"}) {
    SCOPED_TRACE(linked);
    Build b;
    testing::TempDir outside;
    const fs::path target = outside / "elsewhere";
    const fs::path inside = b.dir / ".zazuv/ai/scenes";
    // The place the link leads to. For .zazuv/ai the rest of the path is scenes, which gives
    // elsewhere/scenes/gone.json.
    const fs::path victim = target / fs::relative(inside, b.dir / linked) / "gone.json";
    testing::put_file(victim, "{}");
    fs::last_write_time(victim, fs::file_time_type::clock::now() - std::chrono::minutes(11));
    // Only the parent is made, since the link itself has to take the last name.
    fs::create_directories((b.dir / linked).parent_path());
    fs::create_directory_symlink(target, b.dir / linked);
    // Proves that the orphan can be reached through the link. Otherwise its survival would show
    // nothing.
    ASSERT_TRUE(fs::exists(inside / "gone.json"));
    // Nothing to build: only the orphans are looked at.
    b.view.documents.clear();
    ASSERT_TRUE(b.run(ai::AiMemoryScope::stale));
    EXPECT_TRUE(fs::exists(victim));

    b.view = testing::small_book();
    auto built = b.run(ai::AiMemoryScope::stale);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), CoreError::Kind::Io);
    // The old file is still the only entry, so the failed build left no record or temporary file
    // there.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(MemoryBuild, AFailedWriteEndsTheCommand) {
  Build b;
  // A plain file blocks the folder. Unlike a model failure, which is counted per scene, a disk
  // failure ends the run with an error.
  testing::put_file(b.dir / ".zazuv/ai/scenes", "a file where the folder goes");
  auto built = b.run(ai::AiMemoryScope::stale);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), CoreError::Kind::Io);
}

TEST(MemoryReply, ReadsTolerantlyAndRefusesEmptySummaries) {
  auto view = testing::small_book();
  auto resolver = build_resolver(view.entries);
  ReplyContext ctx{view.documents[0], resolver, AiProviderId::openai, "gpt", "t"};
  // Accepted although the JSON sits in a code fence and who is a single string instead of a list.
  // The id c1 works as a name.
  auto m = parse_reply({"```json\n{\"summary\": \" Tobin arrives. \", \"who\": \"c1\", \"when\": \" dusk \"}\n```"}, ctx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->summary, "Tobin arrives.");
  EXPECT_EQ(m->when, "dusk");
  EXPECT_EQ(m->who[0].id, "c1");
  EXPECT_TRUE(m->shape);
  EXPECT_FALSE(parse_reply({"{\"summary\": \"  \"}"}, ctx));
  EXPECT_FALSE(parse_reply({"[\"summary\"]"}, ctx));
  // The summary comes to 990 + 1 + 1005 = 1996 characters, which is too long. It is cut back to
  // the last space, so no part of the long word remains.
  std::string word(1005, 'x');
  m = parse_reply({"{\"summary\": \"" + std::string(990, 'a') + " " + word + "\"}"}, ctx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->summary, std::string(990, 'a'));
}

TEST(MemoryResolver, SmallerIdWinsASharedAlias) {
  std::vector<ai::ViewEntry> entries(2);
  entries[0].id = "b";
  entries[0].title = "Bea";
  entries[0].aliases = {"Captain"};
  entries[1].id = "a";
  entries[1].title = "Ann";
  // Equal to the other alias once case and outer spaces are ignored. The entry with id b comes
  // first in the list, so the win of a is not due to order.
  entries[1].aliases = {"captain "};
  auto r = build_resolver(entries);
  EXPECT_EQ(resolve_name(r, " CAPTAIN").id, "a");
  EXPECT_EQ(resolve_name(r, "b").id, "b");
  // Part of an alias is no match.
  EXPECT_FALSE(resolve_name(r, "Cap").id);
}

TEST(MemoryClear, KeepsTheDismissedNames) {
  testing::TempDir dir;
  DiskFileAccess files;
  EXPECT_TRUE(clear(files, dir.path()));  // nothing there
  testing::put_file(dir / ".zazuv/ai/scenes/s1.json", "{}");
  testing::put_file(dir / ".zazuv/ai/codex-dismissed.json", "{\"v\":1,\"names\":[]}");
  // Removes the records but keeps the dismissed names. Once that file is gone too, a further clear
  // also takes the empty ai folder.
  ASSERT_TRUE(clear(files, dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".zazuv/ai/scenes"));
  EXPECT_TRUE(fs::exists(dir / ".zazuv/ai/codex-dismissed.json"));
  fs::remove(dir / ".zazuv/ai/codex-dismissed.json");
  ASSERT_TRUE(clear(files, dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".zazuv/ai"));
}

TEST(MemoryEstimate, FitsWhileTheBookLeavesRoom) {
  testing::TempDir dir;
  DiskFileAccess files;
  auto view = testing::small_book();
  ModelFacts facts{0, 1.0, 2.0, 50, true, false};
  auto e = estimate(files, dir.path(), view, {AiProviderId::openai, "m"}, ai::AiMemoryScope::stale, facts);
  EXPECT_EQ(e.scenes, 3u);
  EXPECT_EQ(e.output_tokens, 3u * 350u);
  // The limit is inclusive: the book plus 8000 tokens just fits, and one token less does not.
  facts.context = e.book_tokens + 8000;
  e = estimate(files, dir.path(), view, {AiProviderId::openai, "m"}, ai::AiMemoryScope::stale, facts);
  EXPECT_TRUE(e.fits);
  facts.context -= 1;
  e = estimate(files, dir.path(), view, {AiProviderId::openai, "m"}, ai::AiMemoryScope::stale, facts);
  EXPECT_FALSE(e.fits);
  ASSERT_TRUE(e.cost_usd);
  // The two prices, 1.0 for input and 2.0 for output, are dollars per million tokens.
  EXPECT_NEAR(*e.cost_usd, (e.input_tokens * 1.0 + e.output_tokens * 2.0) / 1e6, 1e-9);
  EXPECT_EQ(e.sends, (std::vector{ai::AiSend::scene_titles, ai::AiSend::scene_text, ai::AiSend::codex_entries,
                                  ai::AiSend::lore_entries}));
}

}  // namespace
}  // namespace zazuv::memory
