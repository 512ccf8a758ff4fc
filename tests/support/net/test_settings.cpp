/*
 * Writes a flat JSON object of strings to a settings file, and changes an environment variable for
 * a scope. The environment belongs to the whole process, so nested ScopedEnv objects for one name
 * must end in reverse order to bring back the first value.
 */
#include "support/net/test_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zazuv::testing::net {
namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void write_test_settings(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i)
    text += (i ? ", " : "") + json_string(members[i].first) + ": " + json_string(members[i].second);
  text += "}\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into a string, because the pointer from getenv may not survive the setenv below.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  // A variable that was not set before is removed again rather than left empty.
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace zazuv::testing::net
