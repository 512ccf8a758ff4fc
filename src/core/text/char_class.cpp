/*
 * Computes property bits per code point, caches them in pages of 256, and trims white space by
 * whole code points. Pages are published through atomic pointers, so threads that ask at the same
 * time need no lock.
 */
#include "core/text/char_class.hpp"

#include <array>
#include <atomic>

namespace zazuv::text {

std::uint8_t compute_char_props(char32_t c) {
  const auto uc = static_cast<UChar32>(c);
  std::uint8_t props = 0;
  if (is_white_space(c)) props |= kPropWhite;
  if (is_alnum(c)) props |= kPropAlnum;
  const auto gcb = u_getIntPropertyValue(uc, UCHAR_GRAPHEME_CLUSTER_BREAK);
  if (c < 0x80 || gcb == U_GCB_OTHER) props |= kPropEndsAlone;
  if (gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK) props |= kPropExtends;
  return props;
}

const std::uint8_t* char_props_page(char32_t c) {
  static std::array<std::atomic<const std::uint8_t*>, 256> pages{};
  // The mask keeps the index inside the table but folds higher planes onto the same slots, so c
  // must be below 0x10000, as char_props ensures.
  std::atomic<const std::uint8_t*>& slot = pages[(c >> 8) & 0xFF];
  const std::uint8_t* page = slot.load(std::memory_order_acquire);
  if (page != nullptr) return page;
  auto* fresh = new std::uint8_t[256];
  const char32_t base = c & ~char32_t{0xFF};
  for (char32_t i = 0; i < 256; ++i) fresh[i] = compute_char_props(base + i);
  const std::uint8_t* expected = nullptr;
  // The release half publishes the filled bytes to the acquire load above; on failure, expected
  // receives the page already stored.
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  delete[] fresh;  // another thread built the same page first
  return expected;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    if (!is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const Decoded d = decode_before(s, end);
    if (!is_white_space(d.cp)) break;
    end -= d.len;
  }
  return s.substr(0, end);
}

}  // namespace zazuv::text
