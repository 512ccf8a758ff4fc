#include "core/ai/search_tokens.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zazuv::memory {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Most manuscripts are plain ASCII; they need no normalisation and only
// ASCII case mapping.
void ascii_tokens(std::string_view text, const std::function<void(std::string_view)>& emit) {
  std::string word;
  for (char c : text) {
    if (is_ascii_alnum(c)) {
      word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (!word.empty()) {
      emit(word);
      word.clear();
    }
  }
  if (!word.empty()) emit(word);
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, bad);
  if (!bad) out.append(buf, static_cast<size_t>(n));
}

}  // namespace

bool is_word_by_itself(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& emit) {
  if (is_ascii(text)) {
    ascii_tokens(text, emit);
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status) && !nfc->isNormalized(u, status) && U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(normal);
  }
  u.toLower(icu::Locale::getRoot());

  std::string word;
  const int32_t n = u.length();
  for (int32_t i = 0; i < n;) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    auto ch = static_cast<char32_t>(c);
    if (is_word_by_itself(ch)) {
      if (!word.empty()) emit(word), word.clear();
      std::string one;
      append_utf8(one, c);
      emit(one);
    } else if (is_alphanumeric(ch)) {
      append_utf8(word, c);
    } else if (!word.empty()) {
      emit(word);
      word.clear();
    }
  }
  if (!word.empty()) emit(word);
}

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_search_token(text, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

}  // namespace zazuv::memory
