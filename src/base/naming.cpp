#include "base/naming.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/unicode.hpp"

namespace zazuv::naming {
namespace {

constexpr std::size_t kMaxStemChars = 80;

constexpr std::array<std::string_view, 22> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Characters that no file system of our users accepts in a name.
bool is_forbidden_char(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/':
    case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::u32string_view trim_white_end(std::u32string_view s) {
  while (!s.empty() && unicode::is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trim_white(std::u32string_view s) {
  s = trim_white_end(s);
  while (!s.empty() && unicode::is_white_space(s.front())) s.remove_prefix(1);
  return s;
}

// Step one of title_stem: unsafe characters out, white space folded.
std::u32string clean_chars(std::u32string_view title) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : title) {
    if (is_forbidden_char(c)) continue;
    if (unicode::is_white_space(c)) {
      if (!out.empty()) pending_blank = true;
      continue;
    }
    if (is_control(c)) continue;
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string title_stem(std::string_view title) {
  std::u32string s = clean_chars(unicode::to_utf32(unicode::nfc(title)));
  s.erase(0, s.find_first_not_of(U'.'));
  if (s.size() > kMaxStemChars) s.resize(kMaxStemChars);
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
  std::string stem = unicode::to_utf8(s);
  if (stem.empty() || stem == "_folder") return "untitled";
  // The same rule as is_reserved_name, so that the stem is never refused as
  // a path component: "con .txt" becomes "con _.txt", "Aux.notes" "Aux_.notes".
  if (!is_reserved_name(stem)) return stem;
  const std::size_t cut = std::min(stem.find('.'), stem.size());
  return stem.substr(0, cut) + "_" + stem.substr(cut);
}

std::string stem_or_file(std::string_view title) {
  std::string stem = title_stem(title);
  if (stem != "untitled") return stem;
  const std::u32string chars = unicode::to_utf32(title);
  const std::string trimmed = unicode::to_utf8(trim_white(chars));
  return ascii_iequals(trimmed, "untitled") ? stem : "file";
}

std::string fold_name(std::string_view name) { return unicode::to_lower(unicode::nfc(name)); }

bool may_take_candidate(std::string_view name, std::string_view stem, std::string_view ext) {
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (!ascii(name) || !ascii(stem) || !ascii(ext) || (!ext.empty() && ext.front() != '.')) return true;
  return name.size() >= stem.size() && ascii_iequals(name.substr(0, stem.size()), stem);
}

std::string unique_name_among(std::string_view stem, std::string_view ext,
                              const std::unordered_set<std::string>& folded) {
  std::string name = std::string(stem) + std::string(ext);
  // Unbounded: a folder holds finitely many names, so a free one is found.
  for (std::uint64_t n = 2; !is_name_free(name, folded); ++n)
    name = std::string(stem) + "-" + std::to_string(n) + std::string(ext);
  return name;
}

bool is_reserved_name(std::string_view text) {
  // Only the end is trimmed, so a reserved base starts with the first three
  // letters of its name: every other text is told apart without decoding it.
  if (text.size() < 3) return false;
  bool may_be = false;
  for (std::string_view reserved : kReservedNames) may_be = may_be || ascii_iequals(text.substr(0, 3), reserved.substr(0, 3));
  if (!may_be) return false;
  const std::u32string chars = unicode::to_utf32(text.substr(0, text.find('.')));
  const std::string base = unicode::to_utf8(trim_white_end(chars));
  for (std::string_view reserved : kReservedNames)
    if (ascii_iequals(base, reserved)) return true;
  return false;
}

bool is_unsafe_name(std::string_view text) {
  if (text.find_first_of("\\:") != std::string_view::npos) return true;
  if (!text.empty() && (text.back() == '.' || text.back() == ' ')) return true;
  return is_reserved_name(text);
}

bool is_plain_component(std::string_view text, bool strict) {
  if (text.empty()) return false;
  if (text.find('/') != std::string_view::npos) return false;
  if (strict && is_unsafe_name(text)) return false;
  // On this platform only '/' separates components and no name holds a NUL;
  // "." and ".." name the folder itself and its parent.
  if (text == "." || text == "..") return false;
  return text.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> sniff_image(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

}  // namespace zazuv::naming
