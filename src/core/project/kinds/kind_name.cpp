/*
 * Turns a typed name into one clean line, writing a blank only once a visible character follows
 * it.
 */
#include "core/project/kinds/kind_name.hpp"

#include "base/unicode.hpp"

namespace zazuv::kinds {

namespace {

bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string clean_kind_name(std::string_view name) {
  std::u32string text = unicode::to_utf32(unicode::nfc(name));
  std::string out;
  bool pending_space = false;
  for (char32_t c : text) {
    if (is_invisible(c) || unicode::is_white_space(c)) {
      // Stays false while nothing is written, which drops leading blanks. A zero-width space
      // inside "sea gods" parts the words like a blank.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    unicode::append_utf8(out, c);
  }
  return out;
}

}  // namespace zazuv::kinds
