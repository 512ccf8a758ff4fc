/*
 * Turns text in a declared character encoding into UTF-8. A caller first maps the label it was
 * given to an encoding name with encoding_for_label(), then passes that name and the bytes to
 * decode_as(). Both search the same constant table, whose rows also name the ICU converter to use.
 * UTF-8, "replacement" and three single-byte encodings are decoded here, the others by ICU. An
 * unknown label or name, or an ICU failure, gives none rather than partly decoded text.
 */
#include "core/net/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>
#include <utility>

#include "base/unicode.hpp"

namespace zazuv::net {
namespace {

// `labels` only refers to an array of views, it does not own one. The rows must therefore be built
// in place inside the static table; one filled from a temporary list would be left pointing at a
// dead array.
struct Encoding {
  std::string_view name;
  std::string_view icu;  // the converter that decodes it; empty for our own
  std::initializer_list<std::string_view> labels;
};

// The Encoding Standard's table of encodings and their labels.
const std::array<Encoding, 40>& table() {
  // Labels must be written in lower case, because encoding_for_label() lowers its input and then
  // compares exactly. The converter may differ from the name: Shift_JIS is read as windows-31j and
  // EUC-KR as windows-949. A new row needs the count 40 raised here and in the return type; too
  // high a count leaves blank rows, which decode_as() would match for an empty name.
  static const std::array<Encoding, 40> kTable = {{
      {"UTF-8", "", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", "GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "gb18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
        "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return kTable;
}

// Code points for the bytes 0x80 to 0x9F, indexed by byte minus 0x80: 0x80 gives U+20AC. The five
// bytes without a character of their own (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their value as a
// control code.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ISO-8859-16 is not in ICU's data: Latin-1 with these differences.
char32_t iso_8859_16(unsigned char b) {
  static constexpr std::pair<unsigned char, char16_t> kDiff[] = {
      {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
      {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
      {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
      {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
      {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
      {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
      {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B}};
  for (const auto& [byte, cp] : kDiff)
    if (byte == b) return cp;
  // A byte not listed is its own code point: 0xE9 gives U+00E9, while 0xA4 was found above as
  // U+20AC.
  return b;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied byte for byte, so a leading byte order mark stays in the text; only
  // broken input takes the detour through UTF-32.
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return unicode::to_utf8(unicode::to_utf32(bytes));
}

// Decodes in two steps, bytes to UTF-16 and UTF-16 to UTF-8. Malformed bytes do not make it fail,
// since a converter's default is to put in a substitute character; none means that the converter
// could not be opened or a conversion call reported an error.
std::optional<std::string> icu_decode(std::string_view converter, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  // ucnv_open needs a terminated name, which a string_view does not promise, hence the copy. The
  // unique_ptr closes the converter on every return path.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(std::string(converter).c_str(), &err), ucnv_close);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  // Room for two UTF-16 units per byte and some spare: 10 bytes get 36 units. A result that did
  // not fit would be an ICU error and end in none.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  // One UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
  // units, so three per unit always suffices; the extra byte leaves room for the terminator.
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t written = 0;
  err = U_ZERO_ERROR;
  // A lone surrogate becomes U+FFFD instead of failing the whole text.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

// Trims ASCII blanks, lowers A to Z and looks for an exact match: " Latin1 " becomes "latin1" and
// gives "windows-1252". The view returned points at a string literal in the table, so it outlives
// the argument.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && blank(label.back())) label.remove_suffix(1);
  // The longest label in the table is far below 64 characters, so this turns away no known one and
  // spares copying a long string.
  if (label.empty() || label.size() > 64) return std::nullopt;
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const auto& e : table())
    for (auto l : e.labels)
      if (l == lower) return e.name;
  return std::nullopt;
}

// `encoding` must be a name as the table spells it, not a label: "windows-1252" is found, "latin1"
// or "utf-8" gives none.
std::optional<std::string> decode_as(std::string_view encoding, std::string_view bytes) {
  for (const auto& e : table()) {
    if (e.name != encoding) continue;
    if (e.name == "UTF-8") return utf8_lossy(bytes);
    // The content is not decoded at all: any non-empty input gives a single U+FFFD, whatever its
    // length.
    if (e.name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (e.name == "windows-1252" || e.name == "x-user-defined" || e.name == "ISO-8859-16") {
      const bool user = e.name == "x-user-defined";
      const bool latin10 = e.name == "ISO-8859-16";
      std::string out;
      // Only a first guess at the size, as a high byte grows to two or three bytes; the string
      // still grows when needed.
      out.reserve(bytes.size() + bytes.size() / 4);
      for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // ASCII is the same in all three encodings. Above it, x-user-defined shifts the bytes into
        // the private use area, 0x80 to U+F780 and 0xFF to U+F7FF; windows-1252 uses its table
        // below 0xA0 and the byte's own value from there on.
        if (b < 0x80) out += ch;
        else if (user) unicode::append_utf8(out, char32_t(0xF780 + b - 0x80));
        else if (latin10) unicode::append_utf8(out, iso_8859_16(b));
        else unicode::append_utf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t(b));
      }
      return out;
    }
    // Rows with an empty converter name must have been handled above; a new one needs its own
    // branch before this call.
    return icu_decode(e.icu, bytes);
  }
  return std::nullopt;
}

}  // namespace zazuv::net
