// Arbitrary bytes as the Indonesian grammar data and as grammar pack
// archives. Accepted data is written again in a normal form that is itself
// accepted and comes back unchanged; an extracted module always carries the
// WebAssembly header. Nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/packs/grammar.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto once = grammar::normalise_id_grammar(bytes)) {
    auto twice = grammar::normalise_id_grammar(*once);
    if (!twice || *twice != *once) std::abort();
  }
  (void)grammar::load_id_grammar(bytes);
  if (auto module = grammar::extract_wasm(bytes)) {
    if (module->size() < 8 || !module->starts_with(std::string_view("\0asm\x01\0\0\0", 8))) std::abort();
  }
  return 0;
}
