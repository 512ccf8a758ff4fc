#include "core/ai/search_tokens.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <memory>

namespace zazuv::memory {
namespace {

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
  if (c < 0x80) return detail::kAsciiTokenBytes[c] != 0;
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace detail {

void icu_tokens(std::string_view text, EmitFn emit, void* context) {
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
      if (!word.empty()) emit(context, word), word.clear();
      std::string one;
      append_utf8(one, c);
      emit(context, one);
    } else if (is_alphanumeric(ch)) {
      append_utf8(word, c);
    } else if (!word.empty()) {
      emit(context, word);
      word.clear();
    }
  }
  if (!word.empty()) emit(context, word);
}

namespace {

// What ICU does to one character of the Basic Multilingual Plane, for the
// characters whose part in a text does not depend on their neighbours: NFC
// leaves them alone in any text (quick check yes, combining class 0), and
// they lower-case to one character whatever stands around them. A text made
// of those alone is already NFC, so each character's lower case and class
// are the text's.
enum CharKind : std::uint32_t { kSeparator = 0, kWordPart = 1, kWordByItself = 2, kNotSimple = 3 };
constexpr int kKindShift = 21;

std::uint32_t describe(UChar32 c) {
  if (U_IS_SURROGATE(c) || u_getCombiningClass(c) != 0 ||
      u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES)
    return kNotSimple << kKindShift;
  const icu::Locale& root = icu::Locale::getRoot();
  icu::UnicodeString alone(c);
  alone.toLower(root);
  if (alone.countChar32() != 1) return kNotSimple << kKindShift;
  const UChar32 lower = alone.char32At(0);
  // Lower-casing that looks at the letters around (final sigma) is left to ICU.
  const icu::UnicodeString a(u"A"), one(c), lowered_one(lower);
  const std::pair<icu::UnicodeString, icu::UnicodeString> contexts[] = {
      {a + one, icu::UnicodeString(u"a") + lowered_one},
      {one + a, lowered_one + icu::UnicodeString(u"a")},
      {a + one + a, icu::UnicodeString(u"a") + lowered_one + icu::UnicodeString(u"a")}};
  for (const auto& [text, expected] : contexts) {
    icu::UnicodeString l = text;
    l.toLower(root);
    if (l != expected) return kNotSimple << kKindShift;
  }
  const auto ch = static_cast<char32_t>(lower);
  const std::uint32_t kind = is_word_by_itself(ch) ? kWordByItself : is_alphanumeric(ch) ? kWordPart : kSeparator;
  return (kind << kKindShift) | static_cast<std::uint32_t>(lower);
}

// The table in pages of 256 characters, each worked out on first use; a
// page two threads work out at once is kept once.
class CharTable {
 public:
  const std::uint32_t* page(std::uint32_t c) {
    std::atomic<const std::uint32_t*>& slot = pages_[c >> 8];
    const std::uint32_t* p = slot.load(std::memory_order_acquire);
    if (p) return p;
    auto fresh = std::make_unique<std::uint32_t[]>(256);
    for (std::uint32_t i = 0; i < 256; ++i) fresh[i] = describe(static_cast<UChar32>((c & ~0xFFu) | i));
    const std::uint32_t* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return expected;
  }

 private:
  std::atomic<const std::uint32_t*> pages_[256] = {};
};

CharTable& char_table() {
  static CharTable* table = new CharTable;  // lives as long as the program
  return *table;
}

// The character at `i` of valid UTF-8 of at most three bytes, and its size;
// 0 for anything else.
std::size_t next_bmp(std::string_view text, std::size_t i, std::uint32_t& c) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (b(i + 1) & 0xC0) == 0x80) {
    c = ((lead & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF && i + 2 < text.size() && (b(i + 1) & 0xC0) == 0x80 &&
      (b(i + 2) & 0xC0) == 0x80) {
    c = ((lead & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    if (c < 0x800 || U_IS_SURROGATE(c)) return 0;
    return 3;
  }
  return 0;
}

// The tokens through the table when every character is in it as simple.
bool table_tokens(std::string_view text, EmitFn emit, void* context) {
  CharTable& table = char_table();
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    const std::size_t size = next_bmp(text, i, c);
    if (size == 0 || (table.page(c)[c & 0xFF] >> kKindShift) == kNotSimple) return false;
    i += size;
  }
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    i += next_bmp(text, i, c);
    const std::uint32_t info = table.page(c)[c & 0xFF];
    const auto lower = static_cast<UChar32>(info & ((1u << kKindShift) - 1));
    switch (info >> kKindShift) {
      case kWordByItself: {
        if (!word.empty()) emit(context, word), word.clear();
        std::string one;
        append_utf8(one, lower);
        emit(context, one);
        break;
      }
      case kWordPart: append_utf8(word, lower); break;
      default:
        if (!word.empty()) emit(context, word), word.clear();
    }
  }
  if (!word.empty()) emit(context, word);
  return true;
}

}  // namespace

void unicode_tokens(std::string_view text, EmitFn emit, void* context) {
  if (!table_tokens(text, emit, context)) icu_tokens(text, emit, context);
}

}  // namespace detail

void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& emit) {
  for_each_token(text, emit);
}

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_token(text, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

}  // namespace zazuv::memory
