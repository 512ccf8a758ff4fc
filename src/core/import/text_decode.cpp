/*
 * Bytes in an outside encoding become UTF-8 by two routes that share the same hand-written UTF-8,
 * UTF-16 and Windows-1252 converters. TextDecoder serves a caller that already has a label: it
 * opens an ICU converter once and reuses it for later decodes. decode_text has no label and judges
 * by the bytes, first by byte-order mark, then by UTF-8 validity. On both routes a byte-order mark
 * outranks the rest, and Windows-1252 is the last resort because it maps every byte to something.
 */
#include "core/import/text_decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>

#include "base/unicode.hpp"

namespace zazuv::import {

namespace {

// Indexed by byte minus 0x80, so 0x80 gives U+20AC. Bytes without a character keep their own
// value, as 0x81 does, which leaves no gaps to check for.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return unicode::to_utf8(unicode::to_utf32(bytes));
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    char32_t c = unit(2 * k);
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n) {
      const char32_t low = unit(2 * k + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unicode::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // Only the lone surrogate is replaced; the unit after it is read afresh in the next round.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    unicode::append_utf8(out, c);
  }
  // An odd last byte is half a unit, so it shows up as U+FFFD rather than vanishing.
  if (bytes.size() % 2) unicode::append_utf8(out, 0xFFFD);
  return out;
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else unicode::append_utf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t(b));
  }
  return out;
}

struct TextDecoder::Converter {
  UConverter* cnv = nullptr;
  ~Converter() {
    if (cnv) ucnv_close(cnv);
  }
};

TextDecoder::TextDecoder(std::string label) : label_(std::move(label)) {
  if (label_ == "utf-8" || label_ == "windows-1252") return;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(label_.c_str(), &err);
  // A failed open leaves converter_ null, which makes usable() false and sends decode() to
  // Windows-1252.
  if (U_FAILURE(err)) return;
  converter_ = std::make_unique<Converter>();
  converter_->cnv = cnv;
}

// Defaulted here, where Converter is complete, since unique_ptr needs the full type to delete it.
TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

bool TextDecoder::usable() const { return label_ == "utf-8" || label_ == "windows-1252" || converter_; }

std::string TextDecoder::decode(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  if (starts_with(bytes, "\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  if (label_ == "utf-8") return utf8_lossy(bytes);
  if (!converter_) return windows_1252_to_utf8(bytes);
  ucnv_reset(converter_->cnv);
  std::u16string units(bytes.size() + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter_->cnv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  // On overflow ICU returns the length it needs, so the second pass has an exact size.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    ucnv_reset(converter_->cnv);
    n = ucnv_toUChars(converter_->cnv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return windows_1252_to_utf8(bytes);
  // Three bytes per UTF-16 unit is enough: a surrogate pair takes four bytes for two units.
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t written = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return windows_1252_to_utf8(bytes);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

DecodedText decode_text(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return {utf8_lossy(bytes.substr(3)), std::nullopt};
  // Strips further marks too: FF FE FF FE leaves a U+FEFF after decoding.
  auto utf16 = [](std::string text) {
    std::string_view v = text;
    while (starts_with(v, "\xEF\xBB\xBF")) v.remove_prefix(3);
    return DecodedText{std::string(v), std::string("UTF-16")};
  };
  if (starts_with(bytes, "\xFF\xFE")) return utf16(utf16_to_utf8(bytes.substr(2), false));
  if (starts_with(bytes, "\xFE\xFF")) return utf16(utf16_to_utf8(bytes.substr(2), true));
  // Plain ASCII passes here, so no encoding is reported.
  if (unicode::is_valid_utf8(bytes)) return {std::string(bytes), std::nullopt};
  return {windows_1252_to_utf8(bytes), std::string("Windows-1252")};
}

}  // namespace zazuv::import
