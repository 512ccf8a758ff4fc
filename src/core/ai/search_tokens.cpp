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
// they lower-case to one character of the plane whatever stands around
// them. A text made of those alone is already NFC, so each character's
// lower case and class are the text's.
//
// An entry holds the lower case as UTF-8 in its low three bytes, the size
// of that in the next two bits, and the kind above them.
enum CharKind : std::uint32_t { kSeparator = 0, kWordPart = 1, kWordByItself = 2, kNotSimple = 3 };
constexpr int kSizeShift = 24;
constexpr int kKindShift = 26;
constexpr std::uint32_t kNotSimpleEntry = kNotSimple << kKindShift;

std::uint32_t describe(UChar32 c) {
  if (U_IS_SURROGATE(c) || u_getCombiningClass(c) != 0 ||
      u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES)
    return kNotSimpleEntry;
  const icu::Locale& root = icu::Locale::getRoot();
  icu::UnicodeString alone(c);
  alone.toLower(root);
  if (alone.countChar32() != 1) return kNotSimpleEntry;
  const UChar32 lower = alone.char32At(0);
  if (lower > 0xFFFF) return kNotSimpleEntry;
  // Lower-casing that looks at the letters around (final sigma) is left to ICU.
  const icu::UnicodeString a(u"A"), one(c), lowered_one(lower);
  const std::pair<icu::UnicodeString, icu::UnicodeString> contexts[] = {
      {a + one, icu::UnicodeString(u"a") + lowered_one},
      {one + a, lowered_one + icu::UnicodeString(u"a")},
      {a + one + a, icu::UnicodeString(u"a") + lowered_one + icu::UnicodeString(u"a")}};
  for (const auto& [text, expected] : contexts) {
    icu::UnicodeString l = text;
    l.toLower(root);
    if (l != expected) return kNotSimpleEntry;
  }
  const auto ch = static_cast<char32_t>(lower);
  const std::uint32_t kind = is_word_by_itself(ch) ? kWordByItself : is_alphanumeric(ch) ? kWordPart : kSeparator;
  std::uint8_t bytes[U8_MAX_LENGTH];
  int32_t size = 0;
  U8_APPEND_UNSAFE(bytes, size, lower);
  std::uint32_t utf8 = 0;
  for (int32_t i = 0; i < size; ++i) utf8 |= std::uint32_t(bytes[i]) << (8 * i);
  return (kind << kKindShift) | (std::uint32_t(size) << kSizeShift) | utf8;
}

// The table in pages of 256 characters, each worked out on first use; a
// page two threads work out at once is kept once.
class CharTable {
 public:
  std::uint32_t entry(std::uint32_t c) {
    const std::uint32_t* p = pages_[c >> 8].load(std::memory_order_acquire);
    return (p ? p : make_page(c >> 8))[c & 0xFF];
  }

 private:
  const std::uint32_t* make_page(std::uint32_t page) {
    auto fresh = std::make_unique<std::uint32_t[]>(256);
    for (std::uint32_t i = 0; i < 256; ++i) fresh[i] = describe(static_cast<UChar32>((page << 8) | i));
    const std::uint32_t* expected = nullptr;
    if (pages_[page].compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return expected;
  }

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

// The entry of an ASCII byte, without the table.
std::uint32_t ascii_entry(unsigned char c) {
  const char t = kAsciiTokenBytes[c];
  return t ? (kWordPart << kKindShift) | (1u << kSizeShift) | static_cast<unsigned char>(t) : kSeparator << kKindShift;
}

// The entry of the character at `i` and its size; a size of 0 for bytes
// that are not UTF-8 of at most three bytes.
std::size_t next_entry(CharTable& table, std::string_view text, std::size_t i, std::uint32_t& e) {
  std::uint32_t c = 0;
  const std::size_t size = next_bmp(text, i, c);
  if (size != 0) e = c < 0x80 ? ascii_entry(static_cast<unsigned char>(c)) : table.entry(c);
  return size;
}

// The tokens of one piece through the table, when every character of it is
// there as simple; false (and nothing given) otherwise.
bool table_tokens(std::string_view piece, EmitFn emit, void* context) {
  CharTable& table = char_table();
  for (std::size_t i = 0; i < piece.size();) {
    std::uint32_t e = 0;
    const std::size_t size = next_entry(table, piece, i, e);
    if (size == 0 || (e >> kKindShift) == kNotSimple) return false;
    i += size;
  }
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) emit(context, word);
    word.clear();
  };
  for (std::size_t i = 0; i < piece.size();) {
    std::uint32_t e = 0;
    i += next_entry(table, piece, i, e);
    const auto kind = e >> kKindShift;
    if (kind == kSeparator) {
      flush();
      continue;
    }
    if (kind == kWordByItself) flush();
    const std::uint32_t size = (e >> kSizeShift) & 3;
    for (std::uint32_t j = 0; j < size; ++j) word.push_back(static_cast<char>((e >> (8 * j)) & 0xFF));
    if (kind == kWordByItself) flush();
  }
  flush();
  return true;
}

}  // namespace

void unicode_tokens(std::string_view text, EmitFn emit, void* context) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    if (end < text.size()) ++end;  // the space goes with the piece before it
    const std::string_view piece = text.substr(start, end - start);
    if (!table_tokens(piece, emit, context)) icu_tokens(piece, emit, context);
    start = end;
  }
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
