/*
 * Tests the updater, from parsing a release document and verifying a signature to the service that
 * checks, downloads and installs. The service tests script a fake source, call check, wait for the
 * background download with join_download, then look at the status and at app/update.json, where
 * the service keeps its settings, last check, last version found and restart note. Atomic flags in
 * the fake source hold a check or a download open, so that a test can change settings in the
 * middle of it. The rules that need no service, such as when to check or which version is newer,
 * are tested directly.
 */
#include "core/update/update_service.hpp"

#include <utime.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/json/parse.hpp"
#include "core/update/stale_installers.hpp"
#include "core/update/update_source.hpp"
#include "support/minisign_cli.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::update {
namespace {

// Three bytes make 24 bits, written as four 6-bit digits: "Man" gives "TWFu". One byte left over
// gives two digits and "==", as "M" gives "TQ=="; two give three digits and "=".
std::string b64(std::string_view bytes) {
  static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the cast a byte above 127 could be negative and spoil the bits of its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // The loop stopped at the first byte not yet encoded, so `i` tells whether one, two or no bytes
  // are left.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// A file that does not exist reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scripted source: one check answer, one download answer; a download
// that is asked to wait holds until cancelled.
struct FakeSource : UpdateSource {
  // An empty optional means that the source answered and offers nothing, which is a success; an
  // UpdateFailure means that the check failed.
  std::expected<std::optional<ReleaseOffer>, UpdateFailure> found = std::optional<ReleaseOffer>{};
  std::expected<std::string, UpdateFailure> bytes = std::string("installer");
  bool wait_for_cancel = false;
  // Set when a download starts and not cleared by the source, so a test that starts several resets
  // it.
  std::atomic<bool> downloading{false};
  // A check held until the test lets it go.
  std::atomic<bool> hold_check{false};
  // True while a check is inside the source. Tests wait for it before they change settings, which
  // makes sure that the change comes during the check.
  std::atomic<bool> checking{false};
  // Counts the calls that reach the source; a check that joins a running one does not add to it.
  std::atomic<int> checks{0};
  std::expected<std::optional<ReleaseOffer>, UpdateFailure> check(const SemVer&) override {
    ++checks;
    checking = true;
    while (hold_check) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    checking = false;
    return found;
  }
  // Reports progress once, as 3 of 9, before it waits. The scripted answer is returned after a
  // cancel as well, so dropping the bytes is up to the service.
  std::expected<std::string, UpdateFailure> download(const ReleaseOffer&, const ProgressFn& progress,
                                                     const net::CancelFlag& cancel) override {
    progress(3, 9);
    downloading = true;
    while (wait_for_cancel && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return bytes;
  }
  std::string endpoint() const override { return "https://updates.zazuv.invalid/alpha-ai.json"; }
};

// A signature file of the right shape (its signatures are not checked here).
std::string fake_signature(std::string_view file) {
  // A minisign signature is 74 bytes: two for the algorithm, eight for the key id and 64 for the
  // signature. "ED" marks the prehashed form.
  const std::string sig = b64("ED" + std::string(72, '\0'));
  const std::string global = b64(std::string(64, '\0'));
  // The whole text is encoded once more. The file name in the trusted comment is what
  // signed_file_name reads back.
  return b64(fmt::format("untrusted comment: x\n{}\ntrusted comment: timestamp:1\tfile:{}\tversion:2.0.0\n{}\n", sig,
                         file, global));
}

// By default the address and the signature name the same file of the "ai" edition, on a host the
// service accepts. Tests change one of them to get a refusal.
ReleaseOffer offer(std::string version = "2.0.0", std::string file = "zazuv-ai_2.0.0_amd64.run",
                   std::string host = "dl.updates.zazuv.invalid") {
  ReleaseOffer o;
  // The result is used unchecked, so `version` has to be a valid version.
  o.version = *parse_semver(version);
  o.version_text = version;
  o.url = "https://" + host + "/" + file;
  o.signature = fake_signature(file);
  o.notes = "Notes";
  o.pub_date = "2026-01-02T03:04:05+00:00";
  return o;
}

// Gives a test its own folder, clock and source. The callbacks passed to a service point back to
// this fixture, so services are kept as locals of the test body and end before it.
struct ServiceTest : ::testing::Test {
  testing::TempDir dir;
  // The service's clock reads this field, so a test moves time by changing it.
  stats::LocalTime now{1'800'000'000, 0, 0};
  std::vector<UpdateStatus> events;
  std::mutex events_mutex;
  std::shared_ptr<FakeSource> src = std::make_shared<FakeSource>();

  // May be called again in the same test: the new service then starts from the update.json on
  // disk, as after a restart of the program.
  ServicePtr make(std::string version = "1.0.0", std::optional<UpdateDisabledReason> disabled = std::nullopt) {
    ServiceInputs in;
    in.files = std::make_shared<DiskFileAccess>();
    in.folder = dir / "app";
    in.version = std::move(version);
    in.disabled = disabled;
    in.clock = [this] { return now; };
    in.listener = [this](const UpdateStatus& s) {
      // Events can arrive from more than one thread, as some tests call check from threads of
      // their own.
      std::lock_guard lock(events_mutex);
      events.push_back(s);
    };
    return UpdateService::create(std::move(in));
  }
  // Called before make, so that the new service finds this text as its saved state.
  void write_file(std::string_view text) {
    std::filesystem::create_directories(dir / "app");
    std::ofstream(dir / "app/update.json") << text;
  }
  // Reads the disk afresh on each call. Text that does not parse fails the test and gives an empty
  // value.
  json::Value file() {
    auto v = json::parse(slurp(dir / "app/update.json"));
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
  }
  // The short way to a downloaded update: a manual check that finds 2.0.0, then a wait for the
  // download to end.
  UpdateStatus ready(ServicePtr& s) {
    src->found = std::optional<ReleaseOffer>{offer()};
    s->check(src, true);
    s->join_download();
    return s->status();
  }
};

TEST_F(ServiceTest, FileDefaultsExtraKeysAndTheStatus) {
  // A version with a pre-release part belongs to the alpha channel; plain 1.0.0, further down, is
  // on the stable one.
  auto s = make("0.1.0-beta.1");
  UpdateStatus st = s->status();
  EXPECT_EQ(st.state, UpdateState::idle);
  EXPECT_EQ(st.channel, UpdateChannel::alpha);
  EXPECT_EQ(st.settings, (UpdateSettings{true, false}));
  EXPECT_EQ(json::to_json(st),
            R"({"version":"0.1.0-beta.1","channel":"alpha","flavour":"ai","settings":{"auto":true,"note_seen":false},)"
            R"("state":"idle","disabled":null,"checked_at":null,"offer":null,"progress":null,"failure":null})");
  EXPECT_EQ(make("1.0.0")->status().channel, UpdateChannel::stable);

  // Two keys here are unknown to the service. They must survive a save, after the known keys and
  // in name order, so "alpha" comes before "zeta" although the file has them the other way round.
  write_file(R"({"zeta":[1],"auto":false,"checked_at":"2026-01-01T10:00:00.5+02:00","alpha":{"x":null}})");
  auto again = make();
  // The patch sets note_seen and leaves auto alone, so the false from the file stays.
  again->set_settings(UpdateSettingsPatch{std::nullopt, true});
  // Times are written in UTC with milliseconds: 10:00:00.5 at +02:00 becomes 08:00:00.500. Known
  // keys without a value are written as null.
  EXPECT_EQ(slurp(dir / "app/update.json"),
            "{\n  \"auto\": false,\n  \"note_seen\": true,\n  \"checked_at\": \"2026-01-01T08:00:00.500+00:00\",\n"
            "  \"last_found\": null,\n  \"restart\": null,\n  \"alpha\": {\n    \"x\": null\n  },\n  \"zeta\": [\n    1\n  ]\n}\n");

  // A file that is not JSON counts as having the default settings.
  write_file("{not json");
  EXPECT_EQ(make()->status().settings, (UpdateSettings{true, false}));
  // With a key given twice the second value does not win: auto stays true.
  write_file(R"({"auto":true,"auto":false})");
  EXPECT_EQ(make()->status().settings, (UpdateSettings{true, false}));

  auto off = make("1.0.0", UpdateDisabledReason::profile);
  EXPECT_EQ(off->status().state, UpdateState::disabled);
  // A manual check does not get past a disabled updater either.
  EXPECT_EQ(off->check(src, true).state, UpdateState::disabled);
}

TEST(ShouldCheck, Gates) {
  const SemVer running = *parse_semver("1.0.0");
  const stats::LocalTime now{1'800'000'000, 0, 0};
  // `ago` counts seconds back from `now`, so a negative value puts the last check in the future;
  // nullopt means never checked.
  auto file = [&](bool a, bool seen, std::optional<std::int64_t> ago, std::optional<std::string> found = {}) {
    UpdateFile f;
    f.auto_ = a;
    f.note_seen = seen;
    if (ago) f.checked_at = stats::LocalTime{now.seconds - *ago, 0, 0};
    f.last_found = found;
    return f;
  };
  struct Case {
    const char* what;
    UpdateFile f;
    bool manual;
    bool expected;
  };
  // The cases without a manual request differ from "never checked" by one or two fields. After
  // 3600 seconds it is too early and after 86400 it is time; a check time in the future is not
  // trusted to hold checks back. A last found version newer than the running 1.0.0 lifts the wait,
  // while 1.0.0 itself does not.
  const Case cases[] = {
      {"manual always", file(false, false, 10), true, true},
      {"note not seen", file(true, false, std::nullopt), false, false},
      {"auto off", file(false, true, std::nullopt), false, false},
      {"never checked", file(true, true, std::nullopt), false, true},
      {"checked an hour ago", file(true, true, 3600), false, false},
      {"checked a day ago", file(true, true, 86400), false, true},
      {"check time in the future", file(true, true, -60), false, true},
      {"a newer version found before", file(true, true, 3600, "1.1.0"), false, true},
      {"the running version found before", file(true, true, 3600, "1.0.0"), false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_check(c.f, std::nullopt, c.manual, now, running), c.expected) << c.what;
  // A reason for being disabled outweighs a manual request.
  EXPECT_FALSE(should_check(file(true, true, std::nullopt), UpdateDisabledReason::profile, true, now, running));
}

TEST_F(ServiceTest, CheckOutcomes) {
  struct Case {
    const char* what;
    std::expected<std::optional<ReleaseOffer>, UpdateFailure> found;
    UpdateState state;
    std::optional<UpdateFailure> failure;
    // False just for the offline case: the source was not reached, so the attempt does not count
    // as a check. A server error does count.
    bool checked_at_set;
  };
  const Case cases[] = {
      {"nothing offered", std::optional<ReleaseOffer>{}, UpdateState::none, std::nullopt, true},
      {"the same version", std::optional<ReleaseOffer>{offer("1.0.0")}, UpdateState::none, std::nullopt, true},
      {"offline", std::unexpected(UpdateFailure::offline), UpdateState::failed, UpdateFailure::offline, false},
      {"server", std::unexpected(UpdateFailure::server), UpdateState::failed, UpdateFailure::server, true},
      {"plain edition", std::optional<ReleaseOffer>{offer("2.0.0", "zazuv_2.0.0.run")}, UpdateState::failed,
       UpdateFailure::wrong_flavour, true},
      {"another host", std::optional<ReleaseOffer>{offer("2.0.0", "zazuv-ai_2.run", "evil.example")},
       UpdateState::failed, UpdateFailure::bad_manifest, true},
      {"a port", std::optional<ReleaseOffer>{offer("2.0.0", "zazuv-ai_2.run", "dl.updates.zazuv.invalid:8443")},
       UpdateState::failed, UpdateFailure::bad_manifest, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "app");
    // Starts with an older version on record, so that the cases without an update can show it
    // being cleared.
    write_file(R"({"last_found":"0.9.0"})");
    auto s = make();
    // The refused offers are newer than the running version, so it is their file name, host or
    // port that makes them fail.
    src->found = c.found;
    const UpdateStatus st = s->check(src, true);
    EXPECT_EQ(st.state, c.state) << c.what;
    EXPECT_EQ(st.failure, c.failure) << c.what;
    const json::Value f = file();
    EXPECT_EQ(!f.find("checked_at")->is_null(), c.checked_at_set) << c.what;
    // Reaching the source and finding nothing newer clears the old find, which would otherwise
    // stay on record.
    if (c.state == UpdateState::none) EXPECT_TRUE(f.find("last_found")->is_null()) << c.what;
  }
}

TEST_F(ServiceTest, AutomaticCheckWaitsForTheNoteAndDownloadsToReady) {
  auto s = make();
  src->found = std::optional<ReleaseOffer>{offer()};
  EXPECT_EQ(s->check(src, false).state, UpdateState::idle);  // note not seen: no check at all
  // The refused check leaves no trace on disk, not even a check time.
  EXPECT_FALSE(std::filesystem::exists(dir / "app/update.json"));
  s->set_settings(UpdateSettingsPatch{true, true});
  const UpdateStatus started = s->check(src, false);
  // check returns once the download has begun; join_download below waits for its end.
  EXPECT_EQ(started.state, UpdateState::downloading);
  EXPECT_EQ(started.offer->version, "2.0.0");
  s->join_download();
  const UpdateStatus done = s->status();
  EXPECT_EQ(done.state, UpdateState::ready);
  EXPECT_EQ(done.offer->notes, "Notes");
  // The last progress reported by the fake source stays in the status after the download.
  EXPECT_EQ(done.progress, (UpdateProgress{3, 9}));
  EXPECT_EQ(file().find("last_found")->as_string(), "2.0.0");
  // The update already downloaded is kept, and the manual check just reports it.
  EXPECT_EQ(s->check(src, true).state, UpdateState::ready);  // no check while ready
}

TEST_F(ServiceTest, DownloadFailuresAndASignatureOfTheOtherEdition) {
  src->found = std::optional<ReleaseOffer>{offer()};
  src->bytes = std::unexpected(UpdateFailure::bad_signature);
  auto s = make();
  s->check(src, true);
  s->join_download();
  EXPECT_EQ(s->status().failure, UpdateFailure::bad_signature);
  // After a failed signature the version is not remembered as found, so it does not lift the
  // waiting time for the next automatic check.
  EXPECT_TRUE(file().find("last_found")->is_null());

  // The address still names the right edition, and just the signed file name differs. That must be
  // enough for a refusal. The same service is used again, which shows that a failed download does
  // not block the next check.
  ReleaseOffer o = offer();
  o.signature = fake_signature("zazuv_2.0.0.run");
  src->found = std::optional<ReleaseOffer>{o};
  src->bytes = std::string("bytes");
  s->check(src, true);
  s->join_download();
  EXPECT_EQ(s->status().failure, UpdateFailure::wrong_flavour);
}

TEST_F(ServiceTest, TurningAutoOffStopsOnlyAnAutomaticDownload) {
  // The same steps run twice: an automatic download is cancelled and ends idle, while a manual one
  // goes on and ends ready.
  for (bool manual : {false, true}) {
    std::filesystem::remove_all(dir / "app");
    write_file(R"({"auto":true,"note_seen":true})");
    auto s = make();
    src->found = std::optional<ReleaseOffer>{offer()};
    src->wait_for_cancel = true;
    // The source is shared by both rounds; a flag left from the first would end the wait below too
    // early.
    src->downloading = false;
    EXPECT_EQ(s->check(src, manual).state, UpdateState::downloading);
    while (!src->downloading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s->set_settings(UpdateSettingsPatch{false, std::nullopt});
    if (manual) {
      // Gives a wrong cancel time to show before the state is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(s->status().state, UpdateState::downloading);
      // An empty patch must not disturb the running download either.
      s->set_settings(UpdateSettingsPatch{});
      // Lets the manual download finish. In the automatic round the flag stays set, so the
      // service's cancel is what ends it.
      src->wait_for_cancel = false;
    }
    s->join_download();
    const UpdateStatus st = s->status();
    EXPECT_EQ(st.state, manual ? UpdateState::ready : UpdateState::idle) << manual;
    // A download stopped through the settings is not reported as a failure.
    EXPECT_EQ(st.failure, std::nullopt);
    // The version stays on record in both rounds, so an automatic check would not have to wait a
    // day to offer it again.
    EXPECT_EQ(file().find("last_found")->as_string(), "2.0.0");
  }
}

TEST_F(ServiceTest, SettingsChangedDuringAnAutomaticCheck) {
  // auto turned off while the source is asked: idle, the check time kept,
  // nothing downloaded.
  write_file(R"({"auto":true,"note_seen":true})");
  auto s = make();
  src->found = std::optional<ReleaseOffer>{offer()};
  src->hold_check = true;
  // The check runs on its own thread because the source holds it. Its expectation is evaluated
  // after the release below, when auto is already off.
  std::thread automatic([&] { EXPECT_EQ(s->check(src, false).state, UpdateState::idle); });
  while (!src->checking) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s->set_settings(UpdateSettingsPatch{false, std::nullopt});
  src->hold_check = false;
  automatic.join();
  EXPECT_FALSE(src->downloading);
  EXPECT_TRUE(file().find("checked_at")->is_string());
  // As the offer was dropped, it is not recorded as found, unlike in the test before, where its
  // download had started.
  EXPECT_TRUE(file().find("last_found")->is_null());

  // A manual check that joins a running automatic one waits for it and
  // makes its release download although auto is off.
  src->hold_check = true;
  // The first check has just been recorded, so without moving the clock a second automatic one
  // would not be due.
  now.seconds += 2 * 86400;
  s->set_settings(UpdateSettingsPatch{true, std::nullopt});
  std::thread again([&] { s->check(src, false); });
  while (!src->checking) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s->set_settings(UpdateSettingsPatch{false, std::nullopt});
  // The joined check answers with the download under way, or already ready
  // when this thread is scheduled again only after the download has ended.
  std::thread manual([&] {
    const UpdateState joined = s->check(src, true).state;
    EXPECT_TRUE(joined == UpdateState::downloading || joined == UpdateState::ready) << static_cast<int>(joined);
  });
  // Time for the manual check to join while the source is still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  src->hold_check = false;
  again.join();
  manual.join();
  s->join_download();
  EXPECT_EQ(s->status().state, UpdateState::ready);
  // One call for each automatic check; a manual check that did not join would make it three.
  EXPECT_EQ(src->checks, 2) << "the manual check asked the source itself instead of joining";
}

// The steps record their names in `ran`, which shows what was run and in what order. The installer
// first fails to start and then succeeds.
TEST_F(ServiceTest, InstallRefusalsAndAFailedStartKeepsTheUpdate) {
  auto s = make();
  InstallSteps steps;
  std::vector<std::string> ran;
  steps.close_project = [&] { ran.push_back("close"); };
  steps.save_window = [&] { ran.push_back("window"); };
  steps.run_installer = [&](const std::string& bytes) {
    ran.push_back("run " + bytes);
    // The restart note is on disk before the installer starts.
    EXPECT_EQ(file().find("restart")->find("to")->as_string(), "2.0.0");
    // False says that the installer did not start.
    return false;
  };
  steps.handed_over = [] { return false; };
  // With no download there is nothing to install: the answer is NotStarted and `ready` is false.
  EXPECT_EQ(s->install(std::nullopt, false, steps).kind, InstallOutcome::Kind::NotStarted);
  EXPECT_FALSE(s->install(std::nullopt, false, steps).ready);
  ready(s);
  // With the second argument true the install is refused although an update is there, and `ready`
  // tells the two refusals apart. No step has run, so the project is still open.
  const InstallOutcome busy = s->install(std::nullopt, true, steps);
  EXPECT_EQ(busy.kind, InstallOutcome::Kind::NotStarted);
  EXPECT_TRUE(busy.ready);
  EXPECT_TRUE(ran.empty());

  // A failed start takes the restart note back and leaves the state at ready with the failure
  // beside it. The second round shows that the same bytes can be tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const InstallOutcome out = s->install("/books/one", false, steps);
    ASSERT_EQ(out.kind, InstallOutcome::Kind::Status);
    EXPECT_EQ(out.status.state, UpdateState::ready);
    EXPECT_EQ(out.status.failure, UpdateFailure::install);
    EXPECT_TRUE(file().find("restart")->is_null());
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"close", "window", "run installer", "close", "window", "run installer"}));

  // After a successful start the note stays on disk, for the next start of the program to take.
  steps.run_installer = [](const std::string&) { return true; };
  EXPECT_EQ(s->install("/books/one", false, steps).kind, InstallOutcome::Kind::Launched);
  EXPECT_EQ(s->status().state, UpdateState::installing);
  const json::Value note = *file().find("restart");
  EXPECT_EQ(note.find("from")->as_string(), "1.0.0");
  EXPECT_EQ(note.find("reopen")->as_string(), "/books/one");
}

// A note is taken by the first call and gone for the second. The flag in the result says whether
// the running version is the one the note was heading for.
TEST_F(ServiceTest, TheRestartNoteIsTakenOnce) {
  write_file(R"({"last_found":"1.2.4","restart":{"from":"1.2.3","to":"1.2.4","reopen":null}})");
  auto s = make("1.2.4");
  EXPECT_EQ(s->take_restart(), (UpdateRestart{"1.2.3", "1.2.4", true, std::nullopt}));
  EXPECT_EQ(s->take_restart(), std::nullopt);
  // The update has arrived, so the version found before is cleared along with the note.
  EXPECT_TRUE(file().find("last_found")->is_null());

  write_file(R"({"last_found":"1.2.4","restart":{"from":"1.2.2","to":"1.2.3","reopen":"/b"}})");
  auto older = make("1.2.4");
  // The note aimed at 1.2.3 but 1.2.4 is running, so the flag is false. The project to reopen is
  // still handed over, and last_found is left alone.
  EXPECT_EQ(older->take_restart(), (UpdateRestart{"1.2.2", "1.2.3", false, "/b"}));
  EXPECT_EQ(file().find("last_found")->as_string(), "1.2.4");
}

TEST(UpdateRules, AddressesEditionsAndVersions) {
  EXPECT_TRUE(flavour_matches("https://a.b/dl/zazuv-ai_2.0.0.run", BuildFlavour::ai));
  EXPECT_FALSE(flavour_matches("https://a.b/dl/zazuv_2.0.0.run", BuildFlavour::ai));
  // An address that ends in a slash has no file name to match.
  EXPECT_FALSE(flavour_matches("https://a.b/", BuildFlavour::ai));
  EXPECT_EQ(signed_file_name(fake_signature("zazuv-ai_2.run")), "zazuv-ai_2.run");
  EXPECT_EQ(signed_file_name("not base64"), std::nullopt);
  // The running version comes first and the candidate second. A release is newer than its own
  // pre-releases.
  EXPECT_TRUE(is_newer(*parse_semver("0.1.0-beta.1"), *parse_semver("0.1.0")));
  // Numeric parts are compared as numbers, so 10 is above 2; compared as text it would be below.
  EXPECT_TRUE(is_newer(*parse_semver("0.1.0-beta.2"), *parse_semver("0.1.0-beta.10")));
  // Build metadata does not make a version newer, although the two versions are not equal, as the
  // next line shows.
  EXPECT_FALSE(is_newer(*parse_semver("1.0.0"), *parse_semver("1.0.0+build7")));
  EXPECT_NE(*parse_semver("1.0.0"), *parse_semver("1.0.0+build7"));
}

TEST(ReleaseDocument, Shapes) {
  auto ok = parse_release_document(
      R"({"version":"v2.0.0","notes":"n","pub_date":"2026-01-02T05:04:05.7+02:00",)"
      R"("platforms":{"linux-x86_64":{"url":"https://dl.zazuv.invalid/zazuv-ai_2.run","signature":"c2ln"}}})");
  ASSERT_TRUE(ok);
  // The leading "v" is removed from the version.
  EXPECT_EQ(ok->version_text, "2.0.0");
  // The date is turned into UTC and loses its fraction: 05:04:05.7 at +02:00 becomes 03:04:05.
  EXPECT_EQ(ok->pub_date, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(ok->url, "https://dl.zazuv.invalid/zazuv-ai_2.run");
  // The flat form: address and signature stand at the top level, and "name" serves as the version
  // when there is none.
  auto top = parse_release_document(R"({"name":"2.1.0","url":"https://dl.zazuv.invalid/a","signature":"c2ln"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->version_text, "2.1.0");
  // In turn: not an object, a version that does not parse, no entry for this platform, an address
  // that is not one, and JSON cut short. They give the same failure.
  for (std::string_view bad : {R"([])", R"({"version":"two","url":"https://a/b","signature":"s"})",
                               R"({"version":"2.0.0","platforms":{"windows-x86_64-nsis":{"url":"https://a/b","signature":"s"}}})",
                               R"({"version":"2.0.0","url":"not a url","signature":"s"})", "{"}) {
    EXPECT_EQ(parse_release_document(bad).error(), UpdateFailure::bad_manifest) << bad;
  }
}

TEST(VerifyInstaller, SignatureAndSignedVersion) {
  testing::MinisignKey key;
  testing::MinisignKey other;
  const std::string bytes = "#!/bin/sh\necho hi\n";
  // Both the public key and the signatures are passed as base64 of the whole minisign text.
  const std::string pub = b64(key.public_text());
  auto sig = [&](const testing::MinisignKey& k, std::string comment, bool legacy = false) {
    return b64(k.sign(bytes, comment, legacy));
  };
  const std::string good = sig(key, "file:zazuv-ai_2.run\tversion:2.0.0");
  EXPECT_TRUE(verify_installer(bytes, good, pub, "2.0.0"));
  // A "v" in the signed version makes no difference.
  EXPECT_TRUE(verify_installer(bytes, sig(key, "file:zazuv-ai_2.run\tversion:v2.0.0"), pub, "2.0.0"));
  // These change one thing at a time from a good call. "other version" has a genuine signature,
  // but over 2.0.0 where 2.0.1 is expected, so an old installer cannot pass for a newer release.
  // They share one failure code.
  const std::pair<const char*, std::expected<void, UpdateFailure>> cases[] = {
      {"other bytes", verify_installer(bytes + " ", good, pub, "2.0.0")},
      {"other key", verify_installer(bytes, sig(other, "file:a\tversion:2.0.0"), pub, "2.0.0")},
      {"legacy", verify_installer(bytes, sig(key, "file:a\tversion:2.0.0", true), pub, "2.0.0")},
      {"other version", verify_installer(bytes, good, pub, "2.0.1")},
      {"no version", verify_installer(bytes, sig(key, "file:zazuv-ai_2.run"), pub, "2.0.0")},
      {"not base64", verify_installer(bytes, "@@", pub, "2.0.0")},
  };
  for (const auto& [what, r] : cases) {
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), UpdateFailure::bad_signature) << what;
  }
}

TEST(StaleInstallers, OnlyOldFoldersOfTheApplication) {
  testing::TempDir dir;
  // The inner folder is made before the time is set, since creating it would renew the outer
  // folder's time. It also means that a removal has to be recursive.
  auto make_dir = [&](std::string name, int age) {
    std::filesystem::create_directories(dir / name / "inner");
    const struct utimbuf t{time(nullptr) - age, time(nullptr) - age};
    utime((dir / name).c_str(), &t);
  };
  // One folder meets the conditions; the entries after it each miss one: too young, another
  // application, no "updater" part, not a folder, or a link.
  make_dir("Zazuv-ab12-updater-x1", 3600);
  make_dir("Zazuv-cd34-updater-x2", 60);
  make_dir("Other-ab12-updater-x3", 3600);
  make_dir("Zazuv-plain", 3600);
  std::ofstream(dir / "Zazuv-ef56-updater-file") << "x";
  const struct utimbuf t{time(nullptr) - 3600, time(nullptr) - 3600};
  utime((dir / "Zazuv-ef56-updater-file").c_str(), &t);
  // The link has a matching name and leads to a folder that must stay; the loop below checks that
  // its target is still there.
  std::filesystem::create_directory_symlink(dir / "Other-ab12-updater-x3", dir / "Zazuv-link-updater-x4");
  EXPECT_EQ(remove_stale_installers(dir.path(), "Zazuv", kStaleInstallerAge), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "Zazuv-ab12-updater-x1"));
  for (const char* kept : {"Zazuv-cd34-updater-x2", "Other-ab12-updater-x3", "Zazuv-plain", "Zazuv-ef56-updater-file"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  }
  // A folder that does not exist counts as having nothing to remove.
  EXPECT_EQ(remove_stale_installers(dir / "missing", "Zazuv", kStaleInstallerAge), 0u);
}

}  // namespace
}  // namespace zazuv::update
