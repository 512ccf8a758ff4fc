/*
 * Checks how ai.json is created, loaded, repaired and saved, and the rules for the addresses and
 * ids in it. A load answers damage in three ways: a missing file is written with defaults, a file
 * that is unreadable as a whole is moved aside and replaced, and a file with damaged parts loses
 * just those. A failing read or rename is different: it goes to the caller and the file stays as
 * it was. Tests put raw text into a temporary folder, load it, and compare both the returned
 * record and what is then on the disk.
 */
#include "core/ai/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs/disk_file_access.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::settings {
namespace {

using testing::put_file;
using testing::slurp;
using testing::TempDir;

// Has the form valid_host_id accepts, 32 lower-case hex digits, so a load keeps it.
constexpr std::string_view kHost = "0123456789abcdef0123456789abcdef";

// Finds the copies by the start of their name, since the rest differs from run to run. They are
// sorted because a directory is listed in no fixed order.
std::vector<std::filesystem::path> aside_files(const TempDir& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("ai.json.bad-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AiSettingsFile, MissingFileIsCreatedWithDefaultsAndAFreshHostId) {
  TempDir dir;
  DiskFileAccess files;
  // The folder "profile" does not exist yet, so the load has to make it too.
  auto file = load(files, dir / "profile");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(valid_host_id(file->host_id));
  // The whole text is compared. An empty model, custom, consents and chatgpt are still written,
  // while consent_sends, openrouter and endpoints are left out as long as they are empty.
  const std::string expected = "{\n  \"v\": 1,\n  \"host_id\": \"" + file->host_id +
                               "\",\n  \"model\": null,\n  \"ollama_endpoint\": \"http://127.0.0.1:11434\",\n"
                               "  \"keep_fresh\": false,\n  \"custom\": [],\n  \"consents\": {},\n"
                               "  \"chatgpt\": null\n}\n";
  EXPECT_EQ(slurp(dir / "profile/ai.json"), expected);
  // The host id stays for the life of the file.
  auto again = load(files, dir / "profile");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->host_id, file->host_id);
}

// Besides broken JSON, this covers valid JSON of the wrong shape: a list at the top, a repeated
// key, or a wrong type for custom, consents, keep_fresh or host_id. Such a file is given up whole,
// whereas a bad model or a bad endpoints value is only dropped, as a later test shows.
TEST(AiSettingsFile, UnreadableFilesAreMovedAsideWhole) {
  const char* cases[] = {
      "",
      "[]",
      "{\"v\": 1, \"host",
      "not json",
      "{\"custom\": 5}",
      "{\"consents\": 5}",
      "{\"keep_fresh\": \"yes\"}",
      "{\"host_id\": 5}",
      "{\"v\": 1, \"v\": 2}",
  };
  for (const char* text : cases) {
    TempDir dir;
    DiskFileAccess files;
    put_file(dir / "ai.json", text);
    auto file = load(files, dir.path());
    ASSERT_TRUE(file) << text;
    EXPECT_EQ(file->custom.size(), 0u) << text;
    EXPECT_FALSE(file->keep_fresh) << text;
    EXPECT_TRUE(valid_host_id(file->host_id)) << text;
    auto aside = aside_files(dir);
    ASSERT_EQ(aside.size(), 1u) << text;
    // The copy holds the old text unchanged, so nothing the user wrote is lost.
    EXPECT_EQ(slurp(aside[0]), text);
    // The fresh record is already on the disk, so the next load finds the same host id.
    EXPECT_EQ(decode(slurp(dir / "ai.json")), *file) << text;
  }
}

// Text that parses but has a wrong type gets a warning with the line, here 3, where "custom"
// stands. Text that is not JSON at all gets only the general warning, which both cases share.
TEST(AiSettingsFile, TheWarningsNameTheLineOnlyForAWrongShape) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> line_warning;
  };
  const Case cases[] = {
      {"{\n  \"v\": 1,\n  \"custom\": 5\n}", "[zazuv] ai: ai.json unreadable (line 3)\n"},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DiskFileAccess files;
    put_file(dir / "ai.json", c.text);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load(files, dir.path()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line_warning) EXPECT_NE(err.find(*c.line_warning), std::string::npos) << err;
    else EXPECT_EQ(err.find("unreadable (line"), std::string::npos) << err;
    EXPECT_NE(err.find("[zazuv] ai: ai.json unreadable: moved aside, starting fresh\n"), std::string::npos) << err;
  }
}

// The two loads follow each other so closely that both copies may ask for the same name. The
// second must not overwrite the first, so the test looks for both contents rather than for certain
// names.
TEST(AiSettingsFile, ASecondBadFileInTheSameSecondKeepsTheFirstCopy) {
  TempDir dir;
  DiskFileAccess files;
  put_file(dir / "ai.json", "first");
  ASSERT_TRUE(load(files, dir.path()));
  put_file(dir / "ai.json", "second");
  ASSERT_TRUE(load(files, dir.path()));
  auto aside = aside_files(dir);
  ASSERT_GE(aside.size(), 2u);
  std::vector<std::string> kept;
  for (const auto& p : aside) kept.push_back(slurp(p));
  EXPECT_NE(std::find(kept.begin(), kept.end(), "first"), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), "second"), kept.end());
}

// Each part is judged by itself. Of the custom models only the first is complete, p1 keeps the one
// provider that is known, and p2 and p3 go because no provider is left in them. The chatgpt record
// lacks required members and is dropped whole.
TEST(AiSettingsFile, DamagedPartsAreRepairedAndTheRestKept) {
  TempDir dir;
  DiskFileAccess files;
  put_file(dir / "ai.json", R"({
    "host_id": "0123456789abcdef0123456789abcdef",
    "model": {"provider": "nobody", "model": "m"},
    "keep_fresh": true,
    "custom": [{"provider": "openai", "id": "gpt-x", "context": 8192}, {"id": "lost"}, 7],
    "consents": {"p1": ["openai", "nobody", 3], "p2": "openai", "p3": []},
    "chatgpt": {"sub": "s"},
    "consent_sends": {"p1": {"openai": ["scene_text", "bogus"], "nobody": ["scene_text"], "gemini": 1},
                      "p2": 5},
    "openrouter": {},
    "endpoints": 12,
    "zz_later": {"kept": [1, 2]},
    "aa_later": true
  })");
  auto file = load(files, dir.path());
  ASSERT_TRUE(file) << file.error().message();
  // A repair keeps the file in place, so no copy is made.
  EXPECT_TRUE(aside_files(dir).empty());
  EXPECT_EQ(file->host_id, kHost);
  EXPECT_FALSE(file->model);
  EXPECT_TRUE(file->keep_fresh);
  ASSERT_EQ(file->custom.size(), 1u);
  EXPECT_EQ(file->custom[0], (AiCustomModel{AiProviderId::openai, "gpt-x", 8192}));
  EXPECT_EQ(file->consents, (std::map<std::string, std::vector<AiProviderId>>{{"p1", {AiProviderId::openai}}}));
  EXPECT_FALSE(file->chatgpt);
  // Damaged sends become empty entries instead of vanishing. A consent with no entry for its sends
  // counts as the default ones, so dropping the entry could widen what may be sent.
  AiConsentSends sends{{"p1", {{AiProviderId::openai, {AiSend::scene_text}}, {AiProviderId::gemini, {}}}},
                       {"p2", {}}};
  EXPECT_EQ(file->consent_sends, sends);
  ASSERT_TRUE(file->openrouter);
  EXPECT_TRUE(file->openrouter->is_private);
  EXPECT_FALSE(file->openrouter->pin);
  EXPECT_TRUE(file->endpoints.empty());

  // Unknown members survive a save, after the known keys, in name order.
  ASSERT_TRUE(save(files, dir.path(), *file));
  const std::string text = slurp(dir / "ai.json");
  const auto openrouter = text.find("\"openrouter\"");
  const auto aa = text.find("\"aa_later\"");
  const auto zz = text.find("\"zz_later\": {\n    \"kept\": [\n      1,\n      2\n    ]\n  }");
  EXPECT_NE(openrouter, std::string::npos);
  EXPECT_LT(openrouter, aa);
  EXPECT_LT(aa, zz);
  // npos is larger than any position, so the order check above would pass even with zz_later
  // missing.
  EXPECT_NE(zz, std::string::npos) << text;
  // The damaged value was read as an empty list, and an empty list is not written.
  EXPECT_EQ(text.find("\"endpoints\""), std::string::npos);
}

// Fills every top-level key, because some are left out when empty and their place could not be
// checked then.
TEST(AiSettingsFile, AFullRecordRoundTripsInItsWrittenOrder) {
  AiFile f;
  f.host_id = std::string(kHost);
  f.model = AiModelRef{AiProviderId::custom, "local-model"};
  f.ollama_endpoint = "http://10.0.0.5:11434";
  f.custom = {{AiProviderId::custom, "local-model", std::nullopt}};
  f.consents = {{"b", {AiProviderId::anthropic, AiProviderId::custom}}, {"a", {AiProviderId::openai}}};
  f.chatgpt = ChatgptSaved{"app_1", "sub-1", std::nullopt, true};
  f.consent_sends = {{"a", {{AiProviderId::custom, {AiSend::lore_entries}}, {AiProviderId::anthropic, {}}}}};
  f.openrouter = AiOpenrouterRoute{false, AiOpenrouterPin{"m/x", "h", "Host"}};
  AiEndpoint e{"0a1b2c3d", "Mine", "http://127.0.0.1:8080/v1", "openai_chat", {}};
  // A member the program does not know, inside an endpoint. It must come back from decode, or the
  // comparison below fails.
  e.extra["later"] = json::Value(3);
  f.endpoints = {e};
  const std::string text = encode(f);
  EXPECT_EQ(decode(text), f);
  std::vector<std::size_t> at;
  // The line break and two spaces before the key match the top level only. Without them "model" or
  // "custom" could be found inside a nested record.
  for (std::string key : {"v", "host_id", "model", "ollama_endpoint", "keep_fresh", "custom", "consents", "chatgpt",
                          "consent_sends", "openrouter", "endpoints"})
    at.push_back(text.find("\n  \"" + key + "\": "));
  // Checked before the order, since a missing last key would give npos and still look sorted.
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // Provider-keyed maps follow provider order, not the order of the names.
  EXPECT_LT(text.find("\"anthropic\": []"), text.find("\"custom\": [\n        \"lore_entries\""));
  EXPECT_NE(text.find("\"private\": false"), std::string::npos);
  // A missing account is written as null, not left out.
  EXPECT_NE(text.find("\"account\": null"), std::string::npos);
}

// The ids are in upper case, too short, empty, and of the right length but ending in g, which is
// no hex digit. Only the id is replaced: keep_fresh survives.
TEST(AiSettingsFile, ABadHostIdIsReplacedAndSavedAtOnce) {
  for (std::string bad : {"0123456789ABCDEF0123456789ABCDEF", "0123", "", "0123456789abcdef0123456789abcdeg"}) {
    TempDir dir;
    DiskFileAccess files;
    put_file(dir / "ai.json", "{\"host_id\": \"" + bad + "\", \"keep_fresh\": true}");
    auto file = load(files, dir.path());
    ASSERT_TRUE(file);
    EXPECT_TRUE(valid_host_id(file->host_id)) << bad;
    EXPECT_TRUE(file->keep_fresh);
    // Decoded straight from the disk, because a second load could replace a bad id itself and hide
    // that it had not been saved.
    auto stored = decode(slurp(dir / "ai.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->host_id, file->host_id);
  }
}

TEST(AiSettingsFile, ReadAndWriteFailuresReachTheCallerAndLeaveTheFile) {
  TempDir dir;
  testing::FaultFileAccess files;
  put_file(dir / "ai.json", "garbage");
  // The text is garbage, but a read that fails says nothing about it. The load must report the
  // error and not treat the file as damaged.
  files.fail_times(testing::FaultOp::Read, 1, IoError::from_errno(EACCES));
  auto file = load(files, dir.path());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), CoreError::Kind::Io);
  EXPECT_NE(file.error().message().find("ai.json"), std::string::npos);

  // Now the read works and the garbage would be moved aside, which needs a rename. As that fails,
  // the load stops instead of writing fresh settings over the only copy.
  files.fail_times(testing::FaultOp::Rename, 1, IoError::from_errno(EACCES));
  EXPECT_FALSE(load(files, dir.path()));
  EXPECT_EQ(slurp(dir / "ai.json"), "garbage");
  EXPECT_TRUE(aside_files(dir).empty());
}

TEST(AiSettingsRecords, OpenrouterRouteDefaultsToPrivate) {
  auto empty = json::read_text<AiOpenrouterRoute>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_private);
  EXPECT_FALSE(empty->pin);
  // The array form needs the pin element, even as null.
  EXPECT_FALSE(json::read_text<AiOpenrouterRoute>("[false]"));
  // The elements stand for the members in order, private first and then the pin, so false here
  // turns privacy off.
  auto arr = json::read_text<AiOpenrouterRoute>("[false, null]");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->is_private);
}

// An accepted address comes back in one form: no spaces around it, scheme and host in lower case,
// no last slash, and no port where it is the usual one, 80 for http and 443 for https. Port 8443
// stays. The cases without an `out` must be refused, among them a path, a user name and even a
// bare "?".
TEST(AiSettingsChecks, OllamaEndpoint) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  };
  const Case cases[] = {
      {"  https://Ollama.Example:8443/  ", "https://ollama.example:8443"},
      {"http://box:80", "http://box"},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434"},
      {"https://box:443/", "https://box"},
      {"ftp://box", std::nullopt},
      {"http://user@box", std::nullopt},
      {"http://user:pw@box", std::nullopt},
      {"http://box/api", std::nullopt},
      {"http://box/?q=1", std::nullopt},
      {"http://box/?", std::nullopt},
      {"http://box/#top", std::nullopt},
      {"box:11434", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_ollama_endpoint(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "invalid request: the endpoint must be http(s)://host[:port]") << c.in;
    }
  }
}

TEST(AiSettingsChecks, LocalAddressesAndCloudProviders) {
  for (auto local : {"http://localhost", "http://LocalHost/", "https://LOCALHOST:9/x", "http://127.0.0.1:11434",
                     "http://[::1]:8080/"})
    EXPECT_TRUE(is_local_url(local)) << local;
  for (auto remote : {"http://127.0.0.2", "http://192.168.1.4:11434", "http://10.0.0.1", "localhost",
                      "not a url", "http://localhost.example"})
    EXPECT_FALSE(is_local_url(remote)) << remote;

  AiFile f;
  EXPECT_FALSE(is_cloud(AiProviderId::ollama, f));
  // A custom provider without an endpoint counts as cloud, so a missing address does not pass for
  // a local one.
  EXPECT_TRUE(is_cloud(AiProviderId::custom, f));
  EXPECT_TRUE(is_cloud(AiProviderId::anthropic, f));
  EXPECT_TRUE(is_cloud(AiProviderId::chatgpt, f));
  f.ollama_endpoint = "http://192.168.1.4:11434";
  EXPECT_TRUE(is_cloud(AiProviderId::ollama, f));
  f.endpoints = {{"1", "a", "http://localhost:1/v1", "openai_chat", {}},
                 {"2", "b", "https://remote.example", "openai_chat", {}}};
  EXPECT_FALSE(is_cloud(AiProviderId::custom, f));
  // Only the first endpoint decides. With the remote one moved to the front, the same two entries
  // count as cloud.
  std::swap(f.endpoints[0], f.endpoints[1]);
  EXPECT_TRUE(is_cloud(AiProviderId::custom, f));
}

// The argument counts bytes, and each gives two digits: 16 make the 32 of a host id, 4 make the 8
// of an endpoint id. Two equal draws of 16 random bytes are too unlikely to fail this test by
// chance.
TEST(AiSettingsChecks, RandomHexIsLowerCaseHexOfTheRightLength) {
  const std::string a = random_hex(16), b = random_hex(16);
  EXPECT_TRUE(valid_host_id(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(4).size(), 8u);
}

}  // namespace
}  // namespace zazuv::settings
