#include <gtest/gtest.h>

#include "core/net/clip_fetch.hpp"
#include "core/net/text_encoding.hpp"

namespace zazuv::net {
namespace {

TEST(ContentType, SplitsTypeAndCharset) {
  struct Case {
    const char* in;
    ContentType out;
  };
  const Case cases[] = {
      {"TEXT/HTML; Charset='ISO-8859-1'", {"text/html", "ISO-8859-1"}},
      {"text/html;charset=\"utf-8\"", {"text/html", "utf-8"}},
      {" text/plain ; format=flowed; charset = koi8-r ; charset=utf-8", {"text/plain", "koi8-r"}},
      {"application/pdf", {"application/pdf", std::nullopt}},
      {"; charset=utf-8", {std::nullopt, "utf-8"}},
      {"", {std::nullopt, std::nullopt}},
      {"text/html; charsetx=utf-8", {"text/html", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_type(c.in), c.out) << c.in;
}

TEST(SniffMime, SignaturesThenMarkup) {
  struct Case {
    std::string body;
    std::optional<std::string> mime;
  };
  const Case cases[] = {
      {"%PDF-1.7\n", "application/pdf"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"\xFF\xD8\xFF\xE0 jfif", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {"\xEF\xBB\xBF \t\r\n<!doctype html>", "text/html"},
      {" \n\f<p>", "text/html"},
      {"hello <b>", std::nullopt},
      {" \t\n ", std::nullopt},
      {std::string(600, ' ') + "<html>", std::nullopt},  // only the first 512 bytes count
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_mime(c.body), c.mime) << c.body;
}

TEST(DecodeText, ChoosesTheEncodingInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string_view> label;
    bool html;
    std::string text;
  };
  const std::string utf16le_a("\xFF\xFE" "A\0\xE9\0", 6);
  const Case cases[] = {
      {"BOM UTF-16LE beats the header", utf16le_a, "windows-1252", true, "A\xC3\xA9"},
      {"BOM UTF-16BE", std::string("\xFE\xFF\0A", 4), std::nullopt, false, "A"},
      {"BOM UTF-8 removed", "\xEF\xBB\xBFok", "koi8-r", false, "ok"},
      {"header label", "caf\xE9", "latin1", false, "caf\xC3\xA9"},
      {"header label beats meta", "<meta charset=koi8-r>\xE9", "ISO-8859-1", true,
       "<meta charset=koi8-r>\xC3\xA9"},
      {"unknown header label falls to meta", "<meta charset=windows-1252>\x80", "no-such-label", true,
       "<meta charset=windows-1252>\xE2\x82\xAC"},
      {"meta windows-1252", "<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x93q\x94",
       std::nullopt, true,
       "<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"meta utf-16 means UTF-8", "<meta charset=\"utf-16\">caf\xC3\xA9", std::nullopt, true,
       "<meta charset=\"utf-16\">caf\xC3\xA9"},
      {"meta unknown means UTF-8", "<meta charset=bogus>\xE9", std::nullopt, true, "<meta charset=bogus>\xEF\xBF\xBD"},
      {"meta without = passed over", "<meta charset><meta charset='koi8-r'>\xC1", std::nullopt, true,
       "<meta charset><meta charset='koi8-r'>\xD0\xB0"},
      {"meta ignored for text", "<meta charset=koi8-r>\xC1", std::nullopt, false, "<meta charset=koi8-r>\xEF\xBF\xBD"},
      {"meta after 4096 bytes not seen", std::string(4096, ' ') + "<meta charset=koi8-r>", std::nullopt, true,
       std::string(4096, ' ') + "<meta charset=koi8-r>"},
      {"malformed UTF-8 replaced", "a\xC3(b", std::nullopt, false, "a\xEF\xBF\xBD(b"},
      {"shift_jis by label", "\x82\xA0", "sjis", false, "\xE3\x81\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.body, c.label, c.html), c.text) << c.name;
}

TEST(EncodingLabels, WhatwgNames) {
  EXPECT_EQ(encoding_for_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("US-ASCII"), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("x-sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("iso-2022-kr"), "replacement");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  // Every encoding of the table has a decoder in this build.
  for (const char* label : {"866", "latin2", "iso-8859-3", "iso-8859-4", "cyrillic", "arabic", "greek", "hebrew",
                            "logical", "latin6", "iso-8859-13", "iso-8859-14", "l9", "iso-8859-16", "koi8-r",
                            "koi8-u", "mac", "tis-620", "cp1250", "cp1251", "cp1253", "cp1254", "cp1255", "cp1256",
                            "cp1257", "cp1258", "x-mac-ukrainian", "gbk", "gb18030", "big5", "euc-jp",
                            "iso-2022-jp", "sjis", "euc-kr", "utf-16be", "utf-16le", "x-user-defined"}) {
    auto enc = encoding_for_label(label);
    ASSERT_TRUE(enc) << label;
    EXPECT_TRUE(decode_as(*enc, "abc")) << label;
  }
}

TEST(ClipFailureWords, InOrderAndBack) {
  const char* words[] = {"bad_url", "offline", "timeout", "tls", "http", "too_large", "unsupported", "redirect",
                         "no_article", "cancelled"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(clip_failure_word(static_cast<ClipFailure>(i)), words[i]);
    EXPECT_EQ(parse_clip_failure(words[i]), static_cast<ClipFailure>(i));
  }
  EXPECT_EQ(parse_clip_failure("Timeout"), std::nullopt);
}

}  // namespace
}  // namespace zazuv::net
