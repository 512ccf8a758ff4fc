/*
 * Builds the one set of service settings the process uses. The values compiled into the build are
 * copied first; where the test hook is compiled in, a JSON file then overwrites single members.
 * service_settings() keeps its first result in a local static, so later changes to the environment
 * or the file do not reach it, while read_service_settings() repeats the whole reading on each
 * call.
 */
#include "core/net/service_settings.hpp"
#include "core/net/service_settings_read.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/fs/posix_ops.hpp"
#include "base/json/parse.hpp"
#include "core/net/service_settings_build.hpp"

namespace zazuv::net {
namespace {

ServiceSettings built_in() {
  ServiceSettings s;
  s.anthropic = build::kAnthropic;
  s.openai = build::kOpenai;
  s.gemini = build::kGemini;
  s.openrouter = build::kOpenrouter;
  s.openai_signin = build::kOpenaiSignin;
  s.openai_issuer = build::kOpenaiIssuer;
  s.ollama = build::kOllama;
  s.packs_manifest = build::kPacksManifest;
  s.packs_pubkey = build::kPacksPubkey;
  s.update_endpoint = build::kUpdateEndpoint;
  s.update_pubkey = build::kUpdatePubkey;
  s.report_endpoint = build::kReportEndpoint;
  s.report_key = build::kReportKey;
  s.extra_ca_pem = build::kExtraCaPem;
  return s;
}

#if ZAZUV_NET_TEST_SETTINGS
// A settings file and a CA file are small; anything larger is a mistake.
constexpr std::uint64_t kFileCap = 1 << 20;

// Finds the field through a table of member pointers, so a new text setting needs a row here
// besides its line in built_in(). Gives nullptr for a name without a row; extra_ca_pem has none,
// as it is filled from the file that "ca_file" names.
std::string* text_member(ServiceSettings& s, std::string_view key) {
  struct Entry {
    std::string_view key;
    std::string ServiceSettings::*field;
  };
  static constexpr Entry kEntries[] = {
      {"anthropic", &ServiceSettings::anthropic},
      {"openai", &ServiceSettings::openai},
      {"gemini", &ServiceSettings::gemini},
      {"openrouter", &ServiceSettings::openrouter},
      {"openai_signin", &ServiceSettings::openai_signin},
      {"openai_issuer", &ServiceSettings::openai_issuer},
      {"ollama", &ServiceSettings::ollama},
      {"packs_manifest", &ServiceSettings::packs_manifest},
      {"packs_pubkey", &ServiceSettings::packs_pubkey},
      {"update_endpoint", &ServiceSettings::update_endpoint},
      {"update_pubkey", &ServiceSettings::update_pubkey},
      {"report_endpoint", &ServiceSettings::report_endpoint},
      {"report_key", &ServiceSettings::report_key},
  };
  for (const auto& e : kEntries)
    if (e.key == key) return &(s.*e.field);
  return nullptr;
}

// Test builds only: the members of the JSON object in ZAZUV_TEST_SETTINGS
// replace the built-in values. A file that cannot be used is reported
// and the built-in values stay, so a test sees its fake is not reached.
void apply_test_settings(ServiceSettings& s) {
  const char* path = std::getenv("ZAZUV_TEST_SETTINGS");
  // An empty variable counts as unset and gives no warning.
  if (path == nullptr || *path == '\0') return;
  auto text = posix::read_file(path, kFileCap);
  if (!text) {
    util::warn(fmt::format("ZAZUV_TEST_SETTINGS {} not read: {}", path, text.error().text));
    return;
  }
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) {
    util::warn(fmt::format("ZAZUV_TEST_SETTINGS {} is not a JSON object", path));
    return;
  }
  // Each member stands alone: a bad one is reported and skipped, the others still apply. With
  // {"openai": 5, "gemini": "x"} only gemini changes.
  for (const auto& m : doc->as_object()) {
    if (!m.value.is_string()) {
      util::warn(fmt::format("ZAZUV_TEST_SETTINGS: \"{}\" is not a text", m.key));
      continue;
    }
    if (m.key == "ca_file") {
      auto pem = posix::read_file(m.value.as_string(), kFileCap);
      if (!pem) {
        util::warn(fmt::format("ZAZUV_TEST_SETTINGS: ca_file {} not read: {}", m.value.as_string(),
                               pem.error().text));
        continue;
      }
      // Replaces the built-in PEM text rather than adding to it.
      s.extra_ca_pem = std::move(*pem);
    } else if (std::string* field = text_member(s, m.key)) {
      *field = m.value.as_string();
    } else {
      // Catches misspelt names, which would otherwise leave the built-in value in use unnoticed.
      util::warn(fmt::format("ZAZUV_TEST_SETTINGS: unknown member \"{}\"", m.key));
    }
  }
}
#endif

}  // namespace

ServiceSettings read_service_settings() {
  ServiceSettings s = built_in();
#if ZAZUV_NET_TEST_SETTINGS
  apply_test_settings(s);
#endif
  return s;
}

const ServiceSettings& service_settings() {
  // The language runs this initialiser once even when several threads arrive together; the
  // reference stays valid until static destruction at exit.
  static const ServiceSettings settings = read_service_settings();
  return settings;
}

}  // namespace zazuv::net
