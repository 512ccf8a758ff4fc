#pragma once
// The grammar packs' contents: the English checker's WebAssembly module and
// the Indonesian rule data, taken out of their archives and checked.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::grammar {

inline constexpr std::uint64_t kMaxWasmBytes = 25'165'824;
inline constexpr std::uint64_t kMaxIdGrammarBytes = 4'194'304;
inline constexpr std::size_t kMaxGrammarWordChars = 128;
inline constexpr std::size_t kMaxGrammarEntries = 20'000;

// The module bytes of radav_idorov.wasm; refusals CoreError::Invalid.
Result<std::string> extract_wasm(std::string_view archive);
// id_grammar.json checked and written again as compact JSON; refusals
// CoreError::Invalid.
Result<std::string> load_id_grammar(std::string_view archive);
// The same for the member's text itself (the fuzz target's entry).
Result<std::string> normalise_id_grammar(std::string_view json_text);

bool valid_word(std::string_view text);

}  // namespace zazuv::grammar
