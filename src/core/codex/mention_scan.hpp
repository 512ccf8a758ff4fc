#pragma once
// Counting the mentions of codex entries in one document body, and telling
// which entries' counts changed between two scans.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/codex/matcher.hpp"

namespace zazuv {

// Matches of one entry in a document; the first one's place in UTF-16 code
// units of the body, as the interface's editor counts.
struct MentionStat {
  std::uint32_t count = 0;
  std::uint32_t first_start = 0;
  std::uint32_t first_end = 0;
  bool operator==(const MentionStat&) const = default;
};

using MentionMap = std::map<std::string, MentionStat>;

// One scanned document: its content hash when scanned, and its mentions.
struct DocMentions {
  std::string hash;
  MentionMap mentions;
  bool operator==(const DocMentions&) const = default;
};

}  // namespace zazuv

namespace zazuv::codex {

// CriticMarkup ranges are blanked first, so a deleted or commented name
// counts as no mention while later offsets stay those of the editor's text.
MentionMap scan_doc_mentions(const CodexMatcher& matcher, std::string_view body);
// Adds the entries that appeared, disappeared or changed count; a first
// position that moved alone changes nothing.
void diff_doc_mentions(const MentionMap& before, const MentionMap& after, std::set<std::string>& changed);

}  // namespace zazuv::codex
