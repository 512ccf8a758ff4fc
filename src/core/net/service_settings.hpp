#pragma once
// The build's settings for the outside services: provider base addresses,
// the pack manifest, the update source and the report server with their
// keys, and extra certificate authorities. The values are CMake cache
// variables written into one generated header. In builds with tests only,
// the environment variable ZAZUV_TEST_SETTINGS names a JSON object file
// whose members replace them; "ca_file" names a PEM file of extra CAs
// trusted for every HTTPS request besides the system's.

#include <string>

namespace zazuv::net {

struct ServiceSettings {
  std::string anthropic;        // AI provider base addresses: scheme and host, no trailing "/"
  std::string openai;
  std::string gemini;
  std::string openrouter;
  std::string openai_signin;    // base of the sign-in requests
  std::string openai_issuer;    // expected issuer of id tokens
  std::string ollama;           // default local server
  std::string packs_manifest;   // https URL of packs.json
  std::string packs_pubkey;     // minisign public key of packs (base64 of the key file)
  std::string update_endpoint;  // the release document
  std::string update_pubkey;    // minisign public key of updates (base64 of the key file)
  std::string report_endpoint;  // URL of the report POST
  std::string report_key;       // report access key (a secret: never logged)
  std::string extra_ca_pem;     // PEM text of extra CAs, empty for none
};

// Read once per process; the same object afterwards.
const ServiceSettings& service_settings();

}  // namespace zazuv::net
