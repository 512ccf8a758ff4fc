/*
 * Checks how API keys are stored: the service name they are filed under, the in-memory store that
 * stands in for the system one, and the errors of the real store when no session bus can be
 * reached. Both stores report trouble as an i/o error at keychain that names the failed operation,
 * so callers can treat them alike. The last test changes the process environment and does not
 * restore it.
 */
#include "core/ai/keys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zazuv {
namespace {

// The build suffix comes before the profile, so org.zazuv.dev with profile work gives
// zazuv-ai-dev-work, while the desktop build adds no suffix of its own.
TEST(AiKeyStore, ServiceNamesKeepBuildsAndProfilesApart) {
  struct Case {
    std::string_view identifier;
    std::optional<std::string> profile;
    std::string_view name;
  };
  const Case cases[] = {
      {"org.zazuv.desktop", std::nullopt, "zazuv-ai"},
      {"org.zazuv.desktop", "work", "zazuv-ai-work"},
      {"org.zazuv.dev", std::nullopt, "zazuv-ai-dev"},
      {"org.zazuv.dev", "work", "zazuv-ai-dev-work"},
      {"org.example.zazuv", std::nullopt, "zazuv-ai-other"},
      {"org.example.", std::nullopt, "zazuv-ai-other"},
      {"plain", std::nullopt, "zazuv-ai-plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys::service_name(c.identifier, c.profile), c.name) << c.identifier;
}

TEST(AiKeyStore, MemoryStoreBehavesAsTheSystemStore) {
  MemoryKeyStore store;
  // A key that was never written is no error: the read succeeds and holds nothing.
  auto missing = store.read("openai");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(store.write("openai", "first"));
  ASSERT_TRUE(store.write("openai", "second"));
  EXPECT_EQ(store.read("openai").value(), "second");
  EXPECT_TRUE(store.remove("openai"));
  // Removing a key that is already gone still succeeds.
  EXPECT_TRUE(store.remove("openai"));
  EXPECT_FALSE(store.read("openai").value());

  store.fail_next("write", "the collection is locked");
  auto failed = store.write("openai", "sk-secret");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(failed.error().message(), "i/o error at keychain: the system keychain write failed: the collection is locked");
  // The failed write left nothing behind.
  EXPECT_FALSE(store.read("openai").value());
}

// Without a session bus the system store answers the keychain error, it
// never crashes or blocks. (The store itself is driven end to end under a
// real Secret Service in the e2e tests.)
TEST(AiKeyStore, KeychainWithoutASecretServiceGivesTheKeychainError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zazuv-test-bus", 1);
  ::unsetenv("DISPLAY");
  // Built only after the bus address points nowhere, so a real keychain on the machine is not
  // touched.
  KeychainStore store("zazuv-ai-test");
  auto r = store.read("openai");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("i/o error at keychain: the system keychain read failed: "))
      << r.error().message();
  auto w = store.write("openai", "sk-never-shown");
  ASSERT_FALSE(w);
  // The error text must not carry the secret that was to be stored.
  EXPECT_EQ(w.error().message().find("sk-never-shown"), std::string::npos);
  EXPECT_TRUE(w.error().message().starts_with("i/o error at keychain: the system keychain write failed: "));
  auto bad = store.read("");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("i/o error at keychain: the system keychain open failed: "));
}

}  // namespace
}  // namespace zazuv
