/*
 * Turns a typed name into its stored form in one pass over its code points, holding each blank
 * back until a kept character follows.
 */
#include "core/codex/kind_name.hpp"

#include "base/unicode.hpp"

namespace zazuv::kinds {
namespace {

bool becomes_blank(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string clean_kind_name(std::string_view text) {
  std::u32string chars = unicode::to_utf32(unicode::nfc(text));
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : chars) {
    if (becomes_blank(c) || unicode::is_white_space(c)) {
      // No blank is owed before the first kept character, and one owed at the end is not written:
      // "  a   b " gives "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += U' ';
    pending_blank = false;
    out += c;
  }
  return unicode::to_utf8(out);
}

}  // namespace zazuv::kinds
