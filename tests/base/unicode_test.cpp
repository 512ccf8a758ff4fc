/*
 * Checks the UTF-8 helpers: normalisation, lower-casing, validity, conversion to and from code
 * points, lengths and white space. Non-ASCII text is mostly spelled as raw bytes, so the expected
 * encoding is visible and ill-formed input can be written at all. Ill-formed bytes are a recurring
 * theme: the validity check refuses them, while the converting functions carry on and put U+FFFD
 * in their place.
 */
#include "base/unicode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zazuv {
namespace {

TEST(UnicodeTest, Normalisation) {
  EXPECT_EQ(unicode::nfc("Cafe\xcc\x81"), "Caf\xc3\xa9");
  EXPECT_EQ(unicode::nfc("Caf\xc3\xa9"), "Caf\xc3\xa9");
  EXPECT_EQ(unicode::nfc("\xef\xac\x81"), "\xef\xac\x81") << "NFC keeps the fi ligature";
  // The ligature has only a compatibility decomposition, so NFKD splits it while NFC must leave it
  // alone.
  EXPECT_EQ(unicode::nfkd("\xef\xac\x81"), "fi");
  EXPECT_EQ(unicode::nfkd("Caf\xc3\xa9"), "Cafe\xcc\x81");
  EXPECT_EQ(unicode::nfkd("\xe2\x91\xa0"), "1");  // circled digit one
  EXPECT_EQ(unicode::nfc("plain ascii"), "plain ascii");
  EXPECT_EQ(unicode::nfc(""), "");
}

TEST(UnicodeTest, FullLowerCasing) {
  EXPECT_EQ(unicode::to_lower("Chapter ONE"), "chapter one");
  EXPECT_EQ(unicode::to_lower("\xc3\x80\xc3\x89\xc3\x8e"), "\xc3\xa0\xc3\xa9\xc3\xae");  // ÀÉÎ
  EXPECT_EQ(unicode::to_lower("\xc4\xb0"), "i\xcc\x87");  // İ becomes two characters
  // The same capital sigma lowers differently by position: the first gives U+03C3, the last in the
  // word U+03C2, so letters cannot be mapped one by one.
  EXPECT_EQ(unicode::to_lower("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x82");  // ΣΑΣ: final sigma
  EXPECT_EQ(unicode::to_lower("\xe2\x84\xaa"), "k");  // Kelvin sign
}

TEST(UnicodeTest, IllFormedInputReadsAsReplacementCharacters) {
  EXPECT_EQ(unicode::nfc("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(unicode::to_lower("A\xc3"), "a\xef\xbf\xbd");
  EXPECT_EQ(unicode::to_lower("\xc3\x89\xff"), "\xc3\xa9\xef\xbf\xbd");
  // ED A0 80 would encode the surrogate U+D800. It is refused byte by byte, hence three
  // replacement characters and not one.
  EXPECT_EQ(unicode::to_utf32("x\xed\xa0\x80"), std::u32string(U"x") + U'\uFFFD' + U'\uFFFD' + U'\uFFFD');
}

TEST(UnicodeTest, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // F4 8F BF BF and F4 90 80 80 sit on either side of the upper limit, U+10FFFF. An embedded NUL
  // is valid, and its row passes the length so the text is not cut at "a".
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9d\x84\x9e", true},       // U+1D11E
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xc3", false},                  // cut short
      {"\x80", false},                  // lone continuation
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Long ASCII runs are checked a word at a time: a bad or cut-short sequence
// is found at every offset, in a word and in the tail after the last word.
TEST(UnicodeTest, Utf8ValidityAtEveryOffsetOfAnAsciiRun) {
  // Offset 20 is included, which puts the sequence after the last letter, where a cut-short one
  // meets the end of the text. With 8-byte words, a run of 20 covers two words and a tail of four.
  for (std::size_t at = 0; at <= 20; ++at) {
    const std::string run(20, 'a');
    for (std::string_view bad : {"\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80"}) {
      std::string bytes = run;
      bytes.insert(at, bad);
      EXPECT_FALSE(unicode::is_valid_utf8(bytes)) << at << " " << ::testing::PrintToString(bytes);
    }
    std::string good = run;
    // The whole three-byte sequence must pass at the same offsets, including those where it
    // straddles two words.
    good.insert(at, "\xe2\x82\xac");
    EXPECT_TRUE(unicode::is_valid_utf8(good)) << at;
  }
}

TEST(UnicodeTest, LossyUtf8ReplacesEachByteThatStartsNoSequence) {
  // Only the offending byte is replaced: the "(" after a lone C3 survives, and decoding resumes
  // with it.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff\xc3\xbc", "a\xEF\xBF\xBD\xc3\xbc"},
      {"\xc3", "\xEF\xBF\xBD"},                                // cut short at the end
      {"\xc3(", "\xEF\xBF\xBD("},                              // lead byte without its continuation
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate, byte by byte
      {"\xf0\x9d\x84\x9e\x80", "\xf0\x9d\x84\x9e\xEF\xBF\xBD"},  // U+1D11E then a stray continuation
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(unicode::lossy_utf8(bytes), shown) << ::testing::PrintToString(bytes);
}

TEST(UnicodeTest, Utf16Length) {
  EXPECT_EQ(unicode::utf16_length(""), 0u);
  EXPECT_EQ(unicode::utf16_length("abc"), 3u);
  EXPECT_EQ(unicode::utf16_length("caf\xc3\xa9"), 4u);
  EXPECT_EQ(unicode::utf16_length("\xe2\x82\xac"), 1u);                 // €
  // U+1D11E lies above U+FFFF and takes two UTF-16 units, so the sum is 1 + 2 + 1.
  EXPECT_EQ(unicode::utf16_length("a\xf0\x9d\x84\x9e" "b"), 4u);        // surrogate pair
  EXPECT_EQ(unicode::utf16_length("a\xff" "b"), 3u);                    // as U+FFFD
}

TEST(UnicodeTest, CodePointCount) {
  EXPECT_EQ(unicode::code_point_count(""), 0u);
  EXPECT_EQ(unicode::code_point_count("caf\xc3\xa9"), 4u);
  EXPECT_EQ(unicode::code_point_count("a\xf0\x9d\x84\x9e" "b"), 3u);  // four bytes, one code point
  // Stray continuation bytes count as nothing here, although lossy_utf8 shows such a byte as
  // U+FFFD. The two agree only on well-formed text.
  EXPECT_EQ(unicode::code_point_count("\x80\x80"), 0u);                // stray continuation bytes
}

TEST(UnicodeTest, CodePointsRoundTrip) {
  // One character each of one, two, three and four bytes.
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e";
  const std::u32string points = unicode::to_utf32(text);
  EXPECT_EQ(points, (std::u32string{U'a', U'\u00e9', U'\u20ac', U'\U0001D11E'}));
  EXPECT_EQ(unicode::to_utf8(points), text);
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is written as U+FFFD.
  EXPECT_EQ(unicode::to_utf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(UnicodeTest, WhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\u0085', U'\u00a0', U'\u2003', U'\u2028', U'\u3000'})
    EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<std::uint32_t>(c);
  // U+200B is called a zero width space but lacks the White_Space property, so trimming must leave
  // it in place.
  for (char32_t c : {U'a', U'_', U'\u0000', U'\u200b', U'\u009a'})
    EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<std::uint32_t>(c);
  // Only the ends are trimmed; the blank and U+00A0 between the letters stay.
  EXPECT_EQ(unicode::trim_white_space("\u3000 a \u00a0b\t\u2028"), "a \u00a0b");
  EXPECT_EQ(unicode::trim_white_space("\u200ba\u200b"), "\u200ba\u200b");
  EXPECT_EQ(unicode::trim_white_space(" \u00a0\n"), "");
}

}  // namespace
}  // namespace zazuv
