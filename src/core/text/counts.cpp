#include "core/text/counts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/text/char_class.hpp"
#include "core/text/strip_markup.hpp"

namespace zazuv::counts {
namespace {

std::uint32_t clamp_u32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// ASCII classes for the word counter: 0 separator, 1 letter or digit, 2 other.
constexpr std::array<std::uint8_t, 128> kAsciiWordClass = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const auto u = static_cast<unsigned char>(c);
    t[c] = text::is_ascii_space(u) ? 0 : text::is_ascii_alnum(u) ? 1 : 2;
  }
  return t;
}();

bool is_word_separator(char32_t c) {
  return c == 0x2013 || c == 0x2014 || c == 0x2026 || text::is_white_space(c);
}

bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// One grapheme iterator per thread: creating one costs far more than
// counting a typical document.
icu::BreakIterator* grapheme_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      util::warn(fmt::format("grapheme segmentation unavailable: {}", u_errorName(status)));
      bi.reset();
    }
    return bi;
  }();
  return it.get();
}

bool cluster_counts(std::string_view cluster) {
  for (std::size_t i = 0; i < cluster.size();) {
    const text::Decoded d = text::decode_at(cluster, i);
    if (!text::is_white_space(d.cp) && !text::is_hidden_marker(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// An ASCII character followed by another ASCII character (or the end) is a
// cluster of its own: no ASCII character extends or joins its neighbours
// except CR LF, and both of those are white space anyway. Only the stretches
// around other characters need the segmenter.
bool ascii_cluster_at(const unsigned char* p, std::size_t i, std::size_t n) {
  return p[i] < 0x80 && (i + 1 == n || p[i + 1] < 0x80);
}

std::size_t count_ascii_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += text::is_ascii_space(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

std::size_t count_clusters_without_segmenter(std::string_view s) {
  // Only reached when ICU cannot give a segmenter: code points stand in.
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_at(s, i);
    if (!text::is_white_space(d.cp) && !text::is_hidden_marker(d.cp)) ++n;
    i += d.len;
  }
  return n;
}

std::size_t count_clusters(std::string_view s) {
  icu::BreakIterator* bi = grapheme_iterator();
  if (bi == nullptr) return count_clusters_without_segmenter(s);
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
  bi->setText(&ut, status);
  if (U_FAILURE(status)) {
    utext_close(&ut);
    return count_clusters_without_segmenter(s);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    if (ascii_cluster_at(p, i, n)) {
      count += text::is_ascii_space(p[i]) ? 0 : 1;
      ++i;
      continue;
    }
    // i is a cluster boundary: walk clusters until plain ASCII resumes.
    std::size_t b = i;
    std::int32_t e = bi->following(static_cast<std::int32_t>(b));
    while (true) {
      const std::size_t end = (e == icu::BreakIterator::DONE) ? n : static_cast<std::size_t>(e);
      if (cluster_counts(s.substr(b, end - b))) ++count;
      b = end;
      if (b >= n || ascii_cluster_at(p, b, n)) break;
      e = bi->next();
    }
    i = b;
  }
  // Leave no pointer into the caller's text behind in the thread's iterator.
  bi->setText(icu::UnicodeString());
  utext_close(&ut);
  return count;
}

}  // namespace

bool is_cjk_char(char32_t c) {
  return c == 0x3005 || c == 0x3007 || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3134F);
}

std::uint32_t count_words(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t words = 0;
  bool in_run = false;     // inside a run of non-CJK, non-separator characters
  bool run_alnum = false;  // that run holds a letter or digit
  auto end_run = [&] {
    if (in_run && run_alnum) ++words;
    in_run = run_alnum = false;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      const std::uint8_t cls = kAsciiWordClass[p[i]];
      if (cls == 0) {
        end_run();
      } else {
        in_run = true;
        run_alnum = run_alnum || cls == 1;
      }
      ++i;
      continue;
    }
    const text::Decoded d = text::decode_at(s, i);
    i += d.len;
    if (is_word_separator(d.cp)) {
      end_run();
    } else if (is_cjk_char(d.cp)) {
      end_run();
      ++words;
    } else {
      in_run = true;
      run_alnum = run_alnum || text::is_alnum(d.cp);
    }
  }
  end_run();
  return clamp_u32(words);
}

std::uint32_t count_chars(std::string_view s) {
  if (all_ascii(s)) return clamp_u32(count_ascii_chars(s));
  return clamp_u32(count_clusters(s));
}

std::string strip_markup(std::string_view text) {
  std::string out;
  text::strip_markup_into(text, out);
  return out;
}

Counts count_text(std::string_view text) {
  std::string stripped;
  text::strip_markup_into(text, stripped);
  return Counts{count_words(stripped), count_chars(stripped)};
}

}  // namespace zazuv::counts
