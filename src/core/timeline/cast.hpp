#pragma once
// The people of a scene or event on the timeline: each participant text
// resolved to a codex character where it can be, and each character with a
// known birth or death checked against the time of the item (its age there,
// and whether it lies before the birth or after the death).

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/calendar/working_calendar.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/timeline/snapshot_records.hpp"

namespace zazuv::timeline {

// The characters of the codex entry list: id to title, and each title and
// enabled alias (trimmed, compared exactly) to the first entry that has it.
struct CastIndex {
  std::unordered_map<std::string, std::string> by_id;
  std::unordered_map<std::string, std::string> by_name;
};

CastIndex cast_index(const std::vector<CodexEntry>& entries);
TimelineCast cast_member(const CastIndex& index, std::string_view participant);
// Cleaned, resolved, and each character (or unresolved name) kept once, at
// its first place.
std::vector<TimelineCast> cast_of(const CastIndex& index, const std::vector<std::string>& participants);

// Fills the ages and issues of the scene and event items' cast and answers
// the issues, items taken in the order given.
std::vector<ContinuityIssue> check_continuity(const calendar::WorkingCalendar& cal, std::vector<TimelineItem>& items,
                                              const std::vector<Lifespan>& lives);

// The same one item at a time: the lives by entry (the first life of an
// entry counts), and one item checked against them, its issues added.
using LifeIndex = std::unordered_map<std::string, const Lifespan*>;
LifeIndex life_index(const std::vector<Lifespan>& lives);
void check_item(const calendar::WorkingCalendar& cal, TimelineItem& item, const LifeIndex& lives,
                std::vector<ContinuityIssue>& issues);

}  // namespace zazuv::timeline
