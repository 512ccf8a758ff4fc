// Parses arbitrary bytes as JSON. Whatever parses must write (both layouts)
// to text that parses back to the same value; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    // The reported position lies within the text (or just after it).
    if (v.error().pos.line == 0 || v.error().pos.column == 0) std::abort();
    return 0;
  }
  for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
    std::string out = json::write(*v, layout);
    auto again = json::parse(out);
    if (!again || !(*again == *v)) std::abort();
    if (json::write(*again, layout) != out) std::abort();
  }
  (void)json::write(json::sorted_keys(*v));
  return 0;
}
