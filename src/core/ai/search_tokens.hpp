#pragma once
// The search tokens of a text: NFC, lower-cased, runs of letters and digits,
// and every CJK ideograph, kana or Hangul syllable a token by itself.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::memory {

// True for the characters that make a word by themselves (CJK, kana, Hangul).
bool is_word_by_itself(char32_t c);
// Unicode letters and digits (the Alphabetic property, or a number category).
bool is_alphanumeric(char32_t c);

// Calls `emit` for each token in text order, repeats included. Bytes that are
// not UTF-8 read as U+FFFD.
void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& emit);
std::vector<std::string> search_tokens(std::string_view text);

}  // namespace zazuv::memory
