// Reads arbitrary bytes as YAML; whatever reads must write back to a text
// that reads to the same value, in block style, in flow style and as a
// loose value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"

namespace {

using namespace zazuv::yaml;

[[noreturn]] void fail(const char* what, const std::string& written, const std::string& why) {
  std::fprintf(stderr, "%s\n--- written ---\n%s\n--- %s\n", what, written.c_str(), why.c_str());
  std::abort();
}

Value reread(const char* what, const std::string& written) {
  Limits generous;
  generous.max_bytes = written.size() + 1;  // escapes may make the text longer than the input
  auto back = parse(written, generous);
  if (!back) fail(what, written, back.error().text());
  return std::move(*back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Limits limits;
  limits.max_bytes = 1u << 20;
  limits.max_alias_bytes = 1u << 20;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text, limits);
  if (!v) {
    (void)v.error().text();
    return 0;
  }
  std::string block = write_document(*v);
  if (!(reread("block", block) == *v)) fail("block round trip differs", block, "");
  std::string flow = write_flow(*v) + "\n";
  if (!(reread("flow", flow) == *v)) fail("flow round trip differs", flow, "");
  Generic g = to_generic(*v);
  std::string loose = write_document(to_value(g));
  if (!(to_generic(reread("loose", loose)) == g)) fail("loose round trip differs", loose, "");
  return 0;
}
