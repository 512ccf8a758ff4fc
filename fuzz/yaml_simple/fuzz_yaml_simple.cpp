// Reads arbitrary bytes with the quick reader of plain mappings: whatever it
// takes must read with the full reader to the very same tree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/yaml/reader.hpp"
#include "base/yaml/simple_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zazuv::yaml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = read_simple(text, {});
  if (!quick) return 0;
  auto full = parse_full(text);
  if (!full) {
    std::fprintf(stderr, "the quick reader took a text the full reader refuses: %s\n", full.error().text().c_str());
    std::abort();
  }
  const std::string d = first_difference(*quick, *full);
  if (!d.empty()) {
    std::fprintf(stderr, "the readers differ: %s\n", d.c_str());
    std::abort();
  }
  return 0;
}
