/*
 * Turns the parts of a generated name into an entry's stored name record and its aliases.
 * entry_name_of joins the parts of each kind through join_parts_of_kind and takes the native form
 * from native_of. distinct_other_names goes over the same parts separately and picks the texts
 * worth having as aliases beside the title.
 */
#include "core/codex/entry_name.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace zazuv::codex {
namespace {

// Han, kana and hangul: the scripts whose names are written without blanks.
bool is_cjk_char(char32_t c) {
  return c == 0x3005 || c == 0x3007 || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3134F) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
}

// One part without a native form drops the whole result, so no half-native name is built. One
// character outside the CJK ranges in any part puts blanks between all parts.
std::optional<std::string> native_of(const GeneratedName& name) {
  if (name.parts.empty()) return std::nullopt;
  bool all_cjk = true;
  for (const NamePart& p : name.parts) {
    if (!p.native) return std::nullopt;
    for (char32_t c : unicode::to_utf32(*p.native)) all_cjk = all_cjk && is_cjk_char(c);
  }
  std::string out;
  for (const NamePart& p : name.parts) {
    if (!out.empty() && !all_cjk) out += ' ';
    out += *p.native;
  }
  return out;
}

}  // namespace

std::optional<std::string> join_parts_of_kind(const GeneratedName& name, NamePartKind kind) {
  std::optional<std::string> out;
  for (const NamePart& p : name.parts) {
    if (p.kind != kind) continue;
    if (out) {
      *out += ' ';
      *out += p.text;
    } else {
      out = p.text;
    }
  }
  return out;
}

EntryName entry_name_of(const GeneratedName& name) {
  EntryName out;
  out.culture = name.culture;
  out.given = join_parts_of_kind(name, NamePartKind::given);
  out.family = join_parts_of_kind(name, NamePartKind::family);
  out.single = join_parts_of_kind(name, NamePartKind::single);
  out.patronym = join_parts_of_kind(name, NamePartKind::patronym);
  out.native = native_of(name);
  return out;
}

std::vector<Alias> distinct_other_names(const GeneratedName& name, std::string_view title) {
  std::vector<const NamePart*> parts;
  for (const NamePart& p : name.parts)
    if (p.kind != NamePartKind::patronym) parts.push_back(&p);
  // Moves family names behind the rest and keeps the order within both groups: family Berg, given
  // Anna, given Maria gives Anna, Maria, Berg.
  std::stable_partition(parts.begin(), parts.end(), [](const NamePart* p) { return p->kind != NamePartKind::family; });
  std::vector<Alias> out;
  for (const NamePart* p : parts) {
    std::string text = unicode::trim_white_space(p->text);
    // The length counts code points after trimming, not bytes, so a single Han character of three
    // UTF-8 bytes is still left out.
    if (text == title || unicode::to_utf32(text).size() <= 1) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Alias& a) { return a.text == text; })) continue;
    out.push_back(Alias{std::move(text), AliasCase::auto_, false});
  }
  return out;
}

}  // namespace zazuv::codex
