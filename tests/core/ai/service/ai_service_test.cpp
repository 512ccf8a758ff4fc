// The AI service on a temporary data folder with an in-memory key store:
// job registries, guards, consent, keys, context windows and routing.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "base/json/writer.hpp"
#include "core/ai/service/ai_service.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

// Gives each test one AiService on a fresh temporary folder. The test keeps the file access and
// the key store it handed over, so it can make either of them fail and then look at what was left
// behind. The provider addresses all point at port 1 of this machine, so a request sent by
// accident does not leave it.
struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<testing::FaultFileAccess> files = std::make_shared<testing::FaultFileAccess>();
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<AiService> ai;
  Fixture() {
    auto http = std::make_shared<AiHttp>();
    http->endpoints = {"http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1", "http://127.0.0.1:1",
                       "http://127.0.0.1:1", "http://127.0.0.1:1"};
    ai = service::make(dir.path(), files, keys, http, nullptr);
  }
  // Unwraps the result unchecked, so it belongs only where the load must succeed.
  AiFile load() { return service::load_settings(*ai).value(); }
  // Writes past `files`, so a fault armed for the service is not used up by the test's own setup.
  // An ASSERT in a helper only leaves the helper: the test itself goes on after a failed save.
  void save(const AiFile& f) { ASSERT_TRUE(settings::save(DiskFileAccess(), dir.path(), f)); }
};

// A cancel may arrive before its job does. The registry then notes the id and the time in
// early_cancels, and register_job hands out a flag that is already set and drops the note.
TEST(JobRegistry, EarlyCancelsAndRunningJobs) {
  JobRegistry r;
  jobs::cancel(r, 7);  // before the job: remembered
  EXPECT_TRUE(jobs::register_job(r, 7).is_set());
  jobs::unregister(r, 7);
  EXPECT_FALSE(jobs::register_job(r, 7).is_set());  // the early cancel was consumed

  CancelFlag running = jobs::register_job(r, 8);
  jobs::cancel(r, 8);
  EXPECT_TRUE(running.is_set());
  // The running job took the cancel through its flag. A note left here would cancel the next job
  // with id 8.
  EXPECT_TRUE(r.early_cancels.empty());

  // An early cancel of 60 s or more is not honoured.
  r.early_cancels[9] = std::chrono::steady_clock::now() - std::chrono::seconds(60);
  EXPECT_FALSE(jobs::register_job(r, 9).is_set());
  // 100 ms under the limit, which is also the time the test has to reach register_job before the
  // note is too old.
  r.early_cancels[10] = std::chrono::steady_clock::now() - std::chrono::milliseconds(59'900);
  EXPECT_TRUE(jobs::register_job(r, 10).is_set());
  {
    // The guard is made without a flag and before the job exists, and its end must still clear id
    // 11.
    jobs::JobGuard guard(r, 11);
    jobs::register_job(r, 11);
  }
  EXPECT_FALSE(r.running.contains(11));
}

// Registering id 5 again puts the newer job in the older one's place. If the older guard then
// cleared the id without looking whose it is, the cancel would find no running job and be noted as
// an early one, and the newer flag would stay unset. The loop tries a guard that is given its
// job's flag and one that is not.
TEST(JobRegistry, AJobThatEndsAfterANewerOneTookItsIdLeavesTheNewerOneCancellable) {
  JobRegistry r;
  for (bool flag_given : {true, false}) {
    SCOPED_TRACE(flag_given);
    CancelFlag older = jobs::register_job(r, 5);
    // Optional, so that the older guard can end while newer_guard still lives. Plain locals would
    // end in the reverse order, the newer one first.
    std::optional<jobs::JobGuard> older_guard;
    if (flag_given) older_guard.emplace(r, 5, older);
    else older_guard.emplace(r, 5);
    CancelFlag newer = jobs::register_job(r, 5);
    jobs::JobGuard newer_guard(r, 5, newer);
    older_guard.reset();  // the older job ends first
    jobs::cancel(r, 5);
    EXPECT_TRUE(newer.is_set());
    EXPECT_FALSE(older.is_set());
    EXPECT_TRUE(r.early_cancels.empty());
  }
  EXPECT_FALSE(r.running.contains(5));
}

// A cancel sent at once after its job starts reaches that job, whichever
// of the two comes first, and leaves nothing behind for the next job of
// the id.
TEST(JobRegistry, ACancelRacingTheRegistrationIsNeverLost) {
  JobRegistry r;
  constexpr std::uint32_t kJobs = 20'000;
  std::vector<CancelFlag> flags(kJobs);
  // The threads meet twice for each job. The first meeting lets cancel and register_job go at the
  // same moment, the second holds the checks back until both calls have returned.
  std::barrier sync(2);
  std::thread canceller([&] {
    for (std::uint32_t job = 0; job < kJobs; ++job) {
      sync.arrive_and_wait();
      jobs::cancel(r, job);
      // Without this meeting the main thread could read the flag before the cancel had run and
      // count it as lost.
      sync.arrive_and_wait();
    }
  });
  // Counted here and compared after the join: leaving the loop early would strand the canceller at
  // the barrier and destroy a thread that is still joinable.
  std::uint32_t lost = 0, next_cancelled = 0;
  for (std::uint32_t job = 0; job < kJobs; ++job) {
    sync.arrive_and_wait();
    flags[job] = jobs::register_job(r, job);
    sync.arrive_and_wait();
    lost += !flags[job].is_set();
    jobs::unregister(r, job, flags[job]);
    // The next job of the id runs uncancelled.
    CancelFlag next = jobs::register_job(r, job);
    // A cancel that set the flag and was also noted as early would show up here, on a job nobody
    // cancelled.
    next_cancelled += next.is_set();
    jobs::unregister(r, job, next);
  }
  canceller.join();
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(next_cancelled, 0u);
  EXPECT_TRUE(r.early_cancels.empty());
  EXPECT_TRUE(r.running.empty());
}

// Tasks are limited per project, so /books/b is free while /books/a is busy. Memory builds are
// limited across the whole service, so a build for /books/a also holds off /books/b.
TEST(AiServiceGuards, OneTaskPerProjectOneMemoryBuild) {
  Fixture f;
  auto first = service::running_task_guard(*f.ai, "/books/a");
  ASSERT_TRUE(first);
  auto second = service::running_task_guard(*f.ai, "/books/a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CoreError::Busy("/books/a/.zazuv/ai"));
  // This guard is a temporary that ends with the statement, so it does not keep /books/b busy.
  EXPECT_TRUE(service::running_task_guard(*f.ai, "/books/b"));
  { auto gone = std::move(*first); }
  // The guard was moved into a local that ended at once. `first` is still in scope, but no longer
  // holds the project.
  EXPECT_TRUE(service::running_task_guard(*f.ai, "/books/a"));

  {
    auto m = service::memory_guard(*f.ai, "/books/a");
    ASSERT_TRUE(m);
    // The error names the folder of the project that asked, not of the one that is building.
    EXPECT_EQ(service::memory_guard(*f.ai, "/books/b").error(), CoreError::Busy("/books/b/.zazuv/ai"));
  }
  EXPECT_TRUE(service::memory_guard(*f.ai, "/books/b"));
}

// Keys of endpoints that are gone are deleted once the settings no longer
// name them, and every one of them is.
TEST(AiServiceKeys, EndpointKeysGoOnlyWithASavedChange) {
  using testing::FaultOp;
  Fixture f;
  AiFile file;
  file.endpoints = {{"0a0b0c0d", "Box", "http://box:8080", "openai_chat", {}}};
  f.save(file);
  ASSERT_TRUE(f.keys->write("custom:0a0b0c0d", "sk-box"));
  AiSettingsPatch move;
  // Port 9090 instead of 8080 is another origin, so the endpoint gets a new id and the key stored
  // under the old one has to go.
  move.set_endpoint = AiEndpointInput{"Box", "http://box:9090", AiEndpointFormat::openai_chat};
  // Read before a fault is armed, because a load can write too, as it does for a bad host id, and
  // would then use up the rename fault.
  const AiFile saved = f.load();

  // A failed save keeps the file and the key that goes with it.
  f.files->fail_times(FaultOp::Rename, 1, IoError::from_errno(EIO));
  // The key may go only after the save has worked. Deleted earlier, it would be missing for the
  // endpoint that the file still names.
  ASSERT_FALSE(service::apply_settings(*f.ai, move));
  EXPECT_EQ(f.load(), saved);
  EXPECT_EQ(f.keys->entries().count("custom:0a0b0c0d"), 1u);

  // A key that cannot be deleted puts the file back: it names the endpoint
  // whose key is still stored.
  f.keys->fail_next("delete", "the bus is gone");
  ASSERT_FALSE(service::apply_settings(*f.ai, move));
  EXPECT_EQ(f.load(), saved);
  EXPECT_EQ(f.keys->entries().count("custom:0a0b0c0d"), 1u);

  // Each fault was armed for one call, so the same patch now goes through.
  auto moved = service::apply_settings(*f.ai, move);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(f.load().endpoints.at(0).base_url, "http://box:9090");
  EXPECT_NE(f.load().endpoints.at(0).id, "0a0b0c0d");
  EXPECT_TRUE(f.keys->entries().empty());

  // Removing takes the key of every saved endpoint, the ones after the
  // first (which a hand-edited file may hold) too.
  file.endpoints = {{"0a0b0c0d", "Box", "http://box", "openai_chat", {}},
                    {"1a1b1c1d", "Other", "http://other", "openai_chat", {}}};
  f.save(file);
  ASSERT_TRUE(f.keys->write("custom:0a0b0c0d", "sk-box"));
  ASSERT_TRUE(f.keys->write("custom:1a1b1c1d", "sk-other"));
  // The key of another provider, which removing the endpoint must leave alone.
  ASSERT_TRUE(f.keys->write("openai", "sk-openai"));
  AiSettingsPatch remove;
  remove.remove_endpoint = true;
  ASSERT_TRUE(service::apply_settings(*f.ai, remove));
  EXPECT_TRUE(f.load().endpoints.empty());
  EXPECT_EQ(f.keys->entries(), (std::map<std::string, std::string>{{"openai", "sk-openai"}}));
}

// Consent is saved per project in two maps: consents lists the providers, consent_sends says what
// each may be sent. Grants add up, and the sends are kept in a fixed order: synopses granted first
// and scene_text second are stored as scene_text, synopses.
TEST(AiServiceConsent, GrantRevokeAndDefaults) {
  Fixture f;
  using S = AiSend;
  auto c = service::grant_consent(*f.ai, "p1", AiProviderId::openai, {S::synopses}, false).value();
  EXPECT_EQ(c.granted, std::vector<AiProviderId>{AiProviderId::openai});
  EXPECT_FALSE(c.needed);
  EXPECT_EQ(f.load().consent_sends["p1"][AiProviderId::openai], std::vector<S>{S::synopses});
  service::grant_consent(*f.ai, "p1", AiProviderId::openai, {S::scene_text}, false).value();
  EXPECT_EQ(f.load().consent_sends["p1"][AiProviderId::openai], (std::vector<S>{S::scene_text, S::synopses}));

  // A consent without its sends counts as the default ones.
  auto file = f.load();
  file.consents["p2"] = {AiProviderId::gemini};
  f.save(file);
  EXPECT_EQ(service::current_sends(f.load(), "p2", AiProviderId::gemini, true),
            (std::vector<S>{S::scene_titles, S::scene_text, S::codex_entries, S::lore_entries}));
  // The grant adds to the defaults instead of replacing them. With the last argument false these
  // are scene_titles, scene_text and codex_entries, without the lore_entries that true gave above.
  // Synopses makes four, and lore_entries is what is still missing below.
  service::grant_consent(*f.ai, "p2", AiProviderId::gemini, {S::synopses}, false).value();
  EXPECT_EQ(f.load().consent_sends["p2"][AiProviderId::gemini],
            (std::vector<S>{S::scene_titles, S::scene_text, S::synopses, S::codex_entries}));
  EXPECT_EQ(service::missing_sends(f.load(), "p2", AiProviderId::gemini, false, {S::lore_entries, S::synopses}),
            std::vector<S>{S::lore_entries});

  // Local providers never need it; revoking the last provider drops the project.
  EXPECT_FALSE(service::consent_of(*f.ai, "p1", AiProviderId::ollama).value().needed);
  // Ollama is local here because its address is still the default one on this machine. With a
  // remote address is_cloud counts it as a cloud provider.
  EXPECT_TRUE(service::missing_sends(f.load(), "p1", AiProviderId::ollama, false, {S::scene_text}).empty());
  auto r = service::revoke_consent(*f.ai, "p1", AiProviderId::openai).value();
  EXPECT_TRUE(r.needed);
  EXPECT_FALSE(f.load().consents.contains("p1"));
  EXPECT_FALSE(f.load().consent_sends.contains("p1"));
}

TEST(AiServiceKeys, ChecksStoresAndClears) {
  Fixture f;
  struct Case {
    AiProviderId provider;
    std::string key;
    const char* error;
  } refused[] = {
      {AiProviderId::chatgpt, "k", "chatgpt takes no key"},
      {AiProviderId::ollama, "k", "ollama takes no key"},
      {AiProviderId::openai, "two words", "a key is one word of at most 512 characters"},
      {AiProviderId::openai, std::string(513, 'k'), "a key is one word of at most 512 characters"},
      {AiProviderId::openai, "   ", "a key is one word of at most 512 characters"},
      {AiProviderId::openai, "a\u00a0b", "a key is one word of at most 512 characters"},
      {AiProviderId::custom, "k", "save the endpoint before its key"},
  };
  for (const auto& c : refused) {
    auto r = service::set_key(*f.ai, c.provider, c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), CoreError::Invalid(c.error));
  }
  EXPECT_TRUE(f.keys->entries().empty());

  // Spaces around a key are cut off before it is stored, which is also why a key of spaces alone
  // was refused above.
  auto s = service::set_key(*f.ai, AiProviderId::openai, "  sk-1  ").value();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(f.keys->entries().at("openai"), "sk-1");
  EXPECT_EQ(service::credential(*f.ai, AiProviderId::openai, false).value(), "sk-1");

  auto file = f.load();
  file.endpoints.push_back(AiEndpoint{"abcd0123", "Mine", "http://127.0.0.1:5/v1", "openai_chat", {}});
  f.save(file);
  // 1,280 characters pass here although openai stops at 512: a custom endpoint has a higher limit.
  ASSERT_TRUE(service::set_key(*f.ai, AiProviderId::custom, std::string(1280, 'c')));
  EXPECT_TRUE(f.keys->entries().contains("custom:abcd0123"));
  auto status = service::provider_status(*f.ai, AiProviderId::custom).value();
  EXPECT_EQ(status.key_saved, true);
  // The base URL is used with its path, and the openai_chat format adds /chat/completions.
  EXPECT_EQ(status.request_url, "http://127.0.0.1:5/v1/chat/completions");

  EXPECT_FALSE(service::clear_key(*f.ai, AiProviderId::openai).value().connected);
  EXPECT_FALSE(f.keys->entries().contains("openai"));
  EXPECT_EQ(service::credential(*f.ai, AiProviderId::openai, false).error().kind, AiFailureKind::no_credentials);

  f.keys->fail_next("write", "the bus is gone");
  auto failed = service::set_key(*f.ai, AiProviderId::gemini, "g");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Io);
  // The message must not repeat the key. The key is the single letter g, which ordinary words
  // contain too, so the search is for a g right before a closing quote.
  EXPECT_EQ(failed.error().message().find("g\""), std::string::npos);
}

TEST(AiServiceTargets, ContextWindowsAndRouting) {
  Fixture f;
  auto file = f.load();
  file.custom.push_back({AiProviderId::custom, "big", 50'000});
  file.custom.push_back({AiProviderId::custom, "plain", std::nullopt});
  file.endpoints.push_back(AiEndpoint{"e1", "Far", "https://far.example/v1", "openai_chat", {}});
  f.save(file);
  file = f.load();
  // A context given with the custom model wins. Without one, the endpoint's address decides:
  // 32,000 for the remote host, 8,192 once it is on localhost.
  EXPECT_EQ(service::context_window(*f.ai, {AiProviderId::custom, "big"}, file), 50'000u);
  EXPECT_EQ(service::context_window(*f.ai, {AiProviderId::custom, "plain"}, file), 32'000u);
  // Changed only in this copy: context_window goes by the file it is handed, so nothing needs to
  // be saved.
  file.endpoints[0].base_url = "http://localhost:8080/v1";
  EXPECT_EQ(service::context_window(*f.ai, {AiProviderId::custom, "plain"}, file), 8'192u);
  EXPECT_EQ(service::context_window(*f.ai, {AiProviderId::ollama, "llama3.2:3b"}, file), 32'768u);

  auto t = service::model_target(*f.ai, {AiProviderId::ollama, "llama3.2:3b"}, file);
  // The target carries two sizes: the larger window of the model, and the 32,768 that
  // context_window gave above as the one for Ollama.
  EXPECT_EQ(t.context_window, 131'072u);
  EXPECT_EQ(t.ollama_context, 32'768u);

  // Compares the written JSON, so an extra or missing member fails the test. "none" stands for no
  // provider object at all.
  auto route = [&](std::optional<AiOpenrouterRoute> r, std::string_view model) {
    AiFile s;
    s.openrouter = std::move(r);
    auto v = service::openrouter_provider(model, AiProviderId::openrouter, s);
    return v ? json::write(*v) : std::string("none");
  };
  // With no saved route the private default holds. Only a route that is not private and has no pin
  // gives no object.
  EXPECT_EQ(route(std::nullopt, "m"), R"({"zdr":true})");
  EXPECT_EQ(route(AiOpenrouterRoute{false, std::nullopt}, "m"), "none");
  AiOpenrouterRoute pinned{true, AiOpenrouterPin{"m", "alpha", "Alpha"}};
  EXPECT_EQ(route(pinned, "m"), R"({"allow_fallbacks":false,"order":["alpha"],"zdr":true})");
  // A pin holds only for its own model. For another one just the privacy part of the route is
  // left.
  EXPECT_EQ(route(pinned, "other"), R"({"zdr":true})");
  EXPECT_FALSE(service::openrouter_provider("m", AiProviderId::openai, AiFile{}));
}

TEST(AiServiceCaches, ForgetOneProvider) {
  Fixture f;
  // Fills the caches by hand. Only model_lists also gets an entry of a second provider, so that is
  // the one that shows the others are kept.
  f.ai->model_lists[AiProviderId::anthropic] = {AiModel{"a", "a", std::nullopt, AiModelSource::provider}};
  f.ai->model_lists[AiProviderId::openai] = {};
  f.ai->model_details[{AiProviderId::anthropic, "a"}] = ModelDetails{};
  f.ai->detail_attempts.insert(AiProviderId::anthropic);
  f.ai->refusals->map[{AiProviderId::anthropic, "|a"}] = RefusalMemory{};
  service::forget_provider_caches(*f.ai, AiProviderId::anthropic);
  EXPECT_FALSE(f.ai->model_lists.contains(AiProviderId::anthropic));
  EXPECT_TRUE(f.ai->model_lists.contains(AiProviderId::openai));
  EXPECT_TRUE(f.ai->model_details.empty());
  EXPECT_TRUE(f.ai->detail_attempts.empty());
  EXPECT_TRUE(f.ai->refusals->map.empty());
}

}  // namespace
}  // namespace zazuv
