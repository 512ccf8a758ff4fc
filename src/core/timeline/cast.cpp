/*
 * Resolves the participant texts of scenes and events to codex characters and checks those
 * characters' lives against the dates of the items they appear in. The character index serves the
 * resolving, a separate index of lives serves the checks. A check looks only at cast members that
 * carry an entry id, so the cast has to be resolved first.
 */
#include "core/timeline/cast.hpp"

#include <unordered_set>

#include "base/unicode.hpp"
#include "core/calendar/spans.hpp"
#include "core/timeline/timeline_file.hpp"

namespace zazuv::timeline {

CastIndex cast_index(const std::vector<CodexEntry>& entries) {
  CastIndex out;
  for (const CodexEntry& e : entries) {
    if (e.kind != CodexKind::character) continue;
    out.by_id.emplace(e.id, e.title);
    // emplace leaves a key that is already there, so the earlier entry wins: if the first
    // character has the alias Ana and the second the title Ana, the text Ana means the first.
    out.by_name.emplace(unicode::trim_white_space(e.title), e.id);
    for (const Alias& a : e.aliases) {
      if (!a.disabled) out.by_name.emplace(unicode::trim_white_space(a.text), e.id);
    }
  }
  return out;
}

TimelineCast cast_member(const CastIndex& index, std::string_view participant) {
  TimelineCast out;
  std::string key = unicode::trim_white_space(participant);
  // An id goes before a name: a text equal to one character's id means that character, even when
  // another has it as a title.
  if (index.by_id.contains(key)) {
    out.entry = key;
  } else if (auto found = index.by_name.find(key); found != index.by_name.end()) {
    out.entry = found->second;
  }
  if (out.entry) {
    // The id is found here because cast_index puts each entry in by_id before any name can point
    // to it.
    out.name = index.by_id.at(*out.entry);
  } else {
    out.name = std::move(key);
  }
  return out;
}

std::vector<TimelineCast> cast_of(const CastIndex& index, const std::vector<std::string>& participants) {
  std::vector<TimelineCast> out;
  std::unordered_set<std::string> kept;
  for (const std::string& p : clean_list(participants)) {
    TimelineCast member = cast_member(index, p);
    // A resolved id and an unresolved name never collide: the one kind of
    // identity is marked apart from the other.
    std::string identity = member.entry ? "e:" + *member.entry : "n:" + member.name;
    if (!kept.insert(std::move(identity)).second) continue;
    out.push_back(std::move(member));
  }
  return out;
}

LifeIndex life_index(const std::vector<Lifespan>& lives) {
  LifeIndex by_entry;
  // The index points into lives, so that vector must outlive it and keep its elements in place.
  for (const Lifespan& life : lives) by_entry.emplace(life.entry, &life);
  return by_entry;
}

void check_item(const calendar::WorkingCalendar& cal, TimelineItem& item, const LifeIndex& lives,
                std::vector<ContinuityIssue>& issues) {
  if (lives.empty() || item.source == TimelineItemSource::codex) return;
  for (TimelineCast& member : item.cast) {
    if (!member.entry) continue;
    const auto life = lives.find(*member.entry);
    if (life == lives.end()) continue;
    const calendar::LifeCheck check =
        calendar::check_life(cal, item.start, item.end, item.is_memory, life->second->born, life->second->died);
    // The age is set before the issue is looked at, so a member without an issue gets it too.
    member.age = check.age;
    if (check.issue.kind == calendar::LifeIssue::Kind::None) continue;
    const ContinuityKind kind = check.issue.kind == calendar::LifeIssue::Kind::AfterDeath
                                    ? ContinuityKind::after_death
                                    : ContinuityKind::before_birth;
    member.issue = kind;
    issues.push_back({item.id, life->second->entry, life->second->name, kind, check.issue.days});
  }
}

std::vector<ContinuityIssue> check_continuity(const calendar::WorkingCalendar& cal, std::vector<TimelineItem>& items,
                                              const std::vector<Lifespan>& lives) {
  const LifeIndex by_entry = life_index(lives);
  std::vector<ContinuityIssue> issues;
  for (TimelineItem& item : items) check_item(cal, item, by_entry, issues);
  return issues;
}

}  // namespace zazuv::timeline
