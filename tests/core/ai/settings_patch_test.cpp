/*
 * Checks how a settings patch is read from JSON, checked and applied to an AiFile in memory,
 * without a disk or a key store. Reading skips unknown keys and refuses malformed ones,
 * check_patch refuses bad values, and apply_patch changes the file and reports what the caller
 * still has to do, such as deleting keys. The apply helper below runs the three steps in that
 * order. Its endpoint ids come from a counter shared by the tests, so a test that expects certain
 * ids must first set it to 0.
 */
#include "core/ai/settings_patch.hpp"

#include <gtest/gtest.h>

namespace zazuv::settings {
namespace {

// A patch that cannot be read is recorded as a failure, and the test goes on with an empty patch,
// which changes nothing.
AiSettingsPatch read_patch(std::string_view text) {
  auto p = json::read_text<AiSettingsPatch>(text);
  EXPECT_TRUE(p) << text << ": " << p.error();
  return p ? *p : AiSettingsPatch{};
}

// Applies a patch as the service does, with predictable endpoint ids.
int n = 0;
// A refused patch returns before apply_patch sees the file. An id is "id", the counter and five
// zeros, so the first after a reset is id100000, eight characters like the other endpoint ids in
// these tests.
Result<PatchEffects> apply(AiFile& file, std::string_view text) {
  auto checked = TRY(check_patch(read_patch(text)));
  return apply_patch(file, checked, [&] { return "id" + std::to_string(++n) + std::string(5, '0'); });
}

// p1 has consent for two providers besides custom, p2 for custom alone. Withdrawing custom
// therefore shortens the list of p1 but removes p2 altogether.
AiFile with_consents() {
  AiFile f;
  f.consents = {{"p1", {AiProviderId::openai, AiProviderId::ollama, AiProviderId::custom}}, {"p2", {AiProviderId::custom}}};
  f.consent_sends = {{"p1", {{AiProviderId::custom, {AiSend::scene_text}}, {AiProviderId::openai, {AiSend::synopses}}}}};
  return f;
}

TEST(AiSettingsPatch, ReadingSkipsUnknownKeysAndRefusesRepeatedOnes) {
  auto p = read_patch(R"({"model": null, "keep_fresh": true, "later": 1})");
  // A null model reads the same as one that was not given.
  EXPECT_FALSE(p.model);
  EXPECT_EQ(p.keep_fresh, true);
  auto dup = json::read_text<AiSettingsPatch>(R"({"keep_fresh": true, "keep_fresh": false})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `keep_fresh`"), std::string::npos);
  // The format is required, and an unknown provider refuses the whole patch. The settings file is
  // treated more mildly: there a bad model is dropped and the rest kept.
  EXPECT_FALSE(json::read_text<AiSettingsPatch>(R"({"set_endpoint": {"name": "a", "base_url": "http://x"}})"));
  EXPECT_FALSE(json::read_text<AiSettingsPatch>(R"({"model": {"provider": "nobody", "model": "m"}})"));
}

// check_patch sees only the patch and no file, so a refusal cannot leave a file half changed.
TEST(AiSettingsPatch, ChecksRefuseBeforeAnythingChanges) {
  struct Case {
    std::string_view patch;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"ollama_endpoint": "http://box/api"})", "the endpoint must be http(s)://host[:port]"},
      {R"({"add_custom": {"provider": "openai", "id": "  "}})", "the custom model id is blank"},
      {R"({"add_custom": {"provider": "openai", "id": "m", "context": 1023}})",
       "a custom model's context is 1,024–10,000,000 tokens"},
      {R"({"add_custom": {"provider": "openai", "id": "m", "context": 10000001}})",
       "a custom model's context is 1,024–10,000,000 tokens"},
      {R"({"set_endpoint": {"name": "a", "base_url": "http://x", "format": "openai_chat"}, "remove_endpoint": true})",
       "set_endpoint and remove_endpoint can't go together"},
      {R"({"set_endpoint": {"name": " ", "base_url": "http://x", "format": "openai_chat"}})",
       "the name is 1–40 characters with no control or format characters"},
      {R"({"set_endpoint": {"name": "a", "base_url": "http://x/?", "format": "openai_chat"}})",
       "the base URL must be http(s)://host[:port][/path] with no query, fragment or user name"},
  };
  // The context cases lie one outside the limits, at 1,023 and 10,000,001. The limits themselves,
  // 1,024 and 10,000,000, pass below. A bare "?" already counts as a query.
  for (const auto& c : cases) {
    auto r = check_patch(read_patch(c.patch));
    ASSERT_FALSE(r) << c.patch;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), "invalid request: " + std::string(c.message)) << c.patch;
  }
  // remove_endpoint conflicts with set_endpoint only when it is true, so the last of these patches
  // is fine.
  for (auto ok : {R"({"add_custom": {"provider": "openai", "id": "m", "context": 1024}})",
                  R"({"add_custom": {"provider": "openai", "id": "m", "context": 10000000}})",
                  R"({"add_custom": {"provider": "openai", "id": "m"}})",
                  R"({"set_endpoint": {"name": "a", "base_url": "http://x", "format": "openai_chat"}, "remove_endpoint": false})"})
    EXPECT_TRUE(check_patch(read_patch(ok))) << ok;
}

TEST(AiSettingsPatch, EmptyPatchChangesNothing) {
  AiFile f = with_consents();
  const AiFile before = f;
  auto fx = apply(f, "{}");
  ASSERT_TRUE(fx);
  EXPECT_EQ(f, before);
  EXPECT_FALSE(fx->endpoint_changed);
  ASSERT_TRUE(apply(f, R"({"remove_endpoint": false})"));
  EXPECT_EQ(f, before);
}

// What changed in the address decides what is withdrawn. A new name alone keeps everything, a new
// path withdraws consent but keeps the id and its key, and a new origin also renews the id and
// gives up the old key.
TEST(AiSettingsPatch, EndpointChangesWithdrawConsentAndRenewTheIdByOrigin) {
  // The ids expected below count from 1, whichever tests ran before.
  n = 0;
  AiFile f = with_consents();
  auto fx = apply(f, R"({"set_endpoint": {"name": "Box", "base_url": "HTTP://box:8080/v1/", "format": "openai_chat"}})");
  ASSERT_TRUE(fx);
  ASSERT_EQ(f.endpoints.size(), 1u);
  EXPECT_EQ(f.endpoints[0].id, "id100000");
  // The scheme is put in lower case and the last slash cut, so the same address typed in another
  // way does not count as a change.
  EXPECT_EQ(f.endpoints[0].base_url, "http://box:8080/v1");
  EXPECT_TRUE(fx->endpoint_changed);
  // There was no endpoint before, so there is no old key to delete.
  EXPECT_TRUE(fx->delete_keys.empty());
  EXPECT_EQ(f.consents, (std::map<std::string, std::vector<AiProviderId>>{{"p1", {AiProviderId::openai, AiProviderId::ollama}}}));
  EXPECT_EQ(f.consent_sends.at("p1").count(AiProviderId::custom), 0u);
  EXPECT_EQ(f.consent_sends.at("p1").count(AiProviderId::openai), 1u);

  // Only the name: same id, consent kept.
  f.consents["p3"] = {AiProviderId::custom};
  fx = apply(f, R"({"set_endpoint": {"name": "Renamed", "base_url": "http://box:8080/v1", "format": "openai_chat"}})");
  ASSERT_TRUE(fx);
  EXPECT_FALSE(fx->endpoint_changed);
  EXPECT_TRUE(fx->delete_keys.empty());
  EXPECT_EQ(f.endpoints[0].id, "id100000");
  EXPECT_EQ(f.endpoints[0].name, "Renamed");
  EXPECT_EQ(f.consents.count("p3"), 1u);

  // Only the path: same id and key, consent withdrawn.
  fx = apply(f, R"({"set_endpoint": {"name": "Renamed", "base_url": "http://box:8080/api", "format": "openai_chat"}})");
  ASSERT_TRUE(fx);
  EXPECT_TRUE(fx->endpoint_changed);
  EXPECT_TRUE(fx->delete_keys.empty());
  EXPECT_EQ(f.endpoints[0].id, "id100000");
  EXPECT_EQ(f.consents.count("p3"), 0u);

  // Another port: a new id, the old key goes.
  fx = apply(f, R"({"set_endpoint": {"name": "Renamed", "base_url": "http://box:9090/api", "format": "openai_chat"}})");
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->delete_keys, std::vector<std::string>{"custom:id100000"});
  // The counter is only at 2 after four patches: the rename and the new path did not ask for an
  // id.
  EXPECT_EQ(f.endpoints[0].id, "id200000");
}

TEST(AiSettingsPatch, RemovingTheEndpointClearsItsModelsEvenWithNoEndpoint) {
  // The count of saved endpoints is also the index into `keys` below.
  for (std::size_t saved : {0u, 1u, 2u}) {
    AiFile f = with_consents();
    if (saved >= 1) f.endpoints.push_back({"0a0b0c0d", "Box", "http://box", "openai_chat", {}});
    // A second entry (never written by the program) must not become the
    // endpoint once the first is removed.
    if (saved >= 2) f.endpoints.push_back({"1a1b1c1d", "Other", "http://other", "openai_chat", {}});
    f.model = AiModelRef{AiProviderId::custom, "m"};
    f.custom = {{AiProviderId::custom, "m", {}}, {AiProviderId::openai, "m", {}}};
    auto fx = apply(f, R"({"remove_endpoint": true})");
    ASSERT_TRUE(fx);
    EXPECT_TRUE(f.endpoints.empty()) << saved;
    EXPECT_FALSE(f.model);
    // Models are matched by provider as well as id: the openai model named "m" stays.
    EXPECT_EQ(f.custom, (std::vector<AiCustomModel>{{AiProviderId::openai, "m", {}}}));
    EXPECT_EQ(f.consents.count("p2"), 0u);
    EXPECT_TRUE(fx->endpoint_removed);
    // With two endpoints, the key of the second is listed before the key of the first.
    const std::vector<std::vector<std::string>> keys = {{}, {"custom:0a0b0c0d"}, {"custom:1a1b1c1d", "custom:0a0b0c0d"}};
    EXPECT_EQ(fx->delete_keys, keys[saved]) << saved;
  }
}

TEST(AiSettingsPatch, OtherKeysApplyInOrder) {
  AiFile f = with_consents();
  f.custom = {{AiProviderId::openai, "a", {}}, {AiProviderId::openai, "b", {}}};
  // The list starts as a, b. Adding " a " trims the id, drops the old a and puts the new one last,
  // which gives b, a. Removing b then leaves a with its context of 2,048.
  auto fx = apply(f, R"({"model": {"provider": "openai", "model": "b"}, "keep_fresh": true,
      "ollama_endpoint": " http://127.0.0.1:11434/ ",
      "add_custom": {"provider": "openai", "id": " a ", "context": 2048},
      "remove_custom": {"provider": "openai", "model": "b"},
      "openrouter": {}})");
  ASSERT_TRUE(fx);
  // Removing b from the custom list does not clear it as the chosen model.
  EXPECT_EQ(f.model, (AiModelRef{AiProviderId::openai, "b"}));
  EXPECT_TRUE(f.keep_fresh);
  EXPECT_EQ(f.custom, (std::vector<AiCustomModel>{{AiProviderId::openai, "a", 2048}}));
  ASSERT_TRUE(f.openrouter);
  // An empty openrouter object still sets a route, and that route is private by default.
  EXPECT_TRUE(f.openrouter->is_private);
  EXPECT_TRUE(fx->openrouter_given);
  EXPECT_TRUE(fx->ollama_given);
  // The same Ollama address keeps its consent; another one withdraws it.
  EXPECT_EQ(f.consents.at("p1").size(), 3u);
  ASSERT_TRUE(apply(f, R"({"ollama_endpoint": "http://10.1.1.1:11434"})"));
  EXPECT_EQ(f.consents.at("p1"), (std::vector<AiProviderId>{AiProviderId::openai, AiProviderId::custom}));
  // Adding a model again moves it to the end.
  ASSERT_TRUE(apply(f, R"({"add_custom": {"provider": "gemini", "id": "g"}})"));
  // The list goes from a, g to g, a. The new a was given no context, so the earlier 2,048 is gone.
  ASSERT_TRUE(apply(f, R"({"add_custom": {"provider": "openai", "id": "a"}})"));
  ASSERT_EQ(f.custom.size(), 2u);
  EXPECT_EQ(f.custom.back(), (AiCustomModel{AiProviderId::openai, "a", {}}));
}

}  // namespace
}  // namespace zazuv::settings
