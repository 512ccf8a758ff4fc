/*
 * Turns the matcher's hits in one document body into a count and first position per entry, and
 * compares two such maps to tell which entries a rescan affected. The scan resolves each hit to
 * its entry id, so patterns sharing an id add up in one count. The comparison only adds to the
 * caller's set, so results of several documents can gather there.
 */
#include "core/codex/mention_scan.hpp"

#include <algorithm>
#include <limits>

#include "core/text/critic.hpp"

namespace zazuv::codex {
namespace {

std::uint32_t clamp_u32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

MentionMap scan_doc_mentions(const CodexMatcher& matcher, std::string_view body) {
  // No names, no mentions: the body need not be looked at (a project
  // without codex entries opens without reading its book twice).
  if (matcher.patterns.empty()) return {};
  // Owns the text that `text` views, so it has to live until the loop ends.
  const std::optional<std::string> blanked = critic::blanked_marks(body);
  const std::string_view text = blanked ? std::string_view(*blanked) : body;
  MentionMap out;
  matcher::Utf16Cursor cursor;
  for (const NameMatch& match : matcher::find_all(matcher, text)) {
    const std::string& id = matcher.patterns[match.pattern].entry_id;
    auto [it, fresh] = out.try_emplace(id);
    MentionStat& stat = it->second;
    if (fresh) {
      stat.count = 1;
      stat.first_start = clamp_u32(matcher::utf16_offset(cursor, text, match.start));
      stat.first_end = clamp_u32(matcher::utf16_offset(cursor, text, match.end));
    } else if (stat.count < std::numeric_limits<std::uint32_t>::max()) {
      // Stops at the 32-bit maximum; wrapping to 0 would read as no mention.
      ++stat.count;
    }
  }
  return out;
}

void diff_doc_mentions(const MentionMap& before, const MentionMap& after, std::set<std::string>& changed) {
  for (const auto& [id, stat] : before) {
    auto it = after.find(id);
    if (it == after.end() || it->second.count != stat.count) changed.insert(id);
  }
  // Counts were compared above, so only new ids remain.
  for (const auto& [id, stat] : after) {
    if (!before.contains(id)) changed.insert(id);
  }
}

}  // namespace zazuv::codex
