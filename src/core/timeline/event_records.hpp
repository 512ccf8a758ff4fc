/*
 * Defines the plain records that carry timeline changes, each paired with a json_record function
 * that ties its members to JSON keys of the same name. A new event is a full set of values; the
 * patches hold only what should change. Members that cannot be cleared are optional, where no
 * value means no change, while clearable ones are Tristate.
 */
#pragma once
// What the interface sends to change the timeline: a new event, a change of
// an event, of a scene's story-time fields and of a codex entry's dates.
// Patch keys that may be cleared keep absent, null and a text apart.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/record.hpp"

namespace zazuv {

// Dates are held as typed and are parsed only when the event is created, so a value of this type
// may still hold text that is no date.
struct TimelineEvent {
  std::string id;  // not used: a created event gets an id of its own
  std::string title;
  std::string when;
  // A blank text counts as no end.
  std::optional<std::string> when_end;
  // May be false and the event still become circa, when the text of `when` carries the mark.
  bool circa = false;
  std::vector<std::string> plotlines;
  std::vector<std::string> participants;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  bool is_memory = false;
  bool operator==(const TimelineEvent&) const = default;
};

// An event must keep a title and a start date, so these two can be replaced but not cleared.
struct TimelineEventPatch {
  std::optional<std::string> title{};
  std::optional<std::string> when{};
  // Null and a blank text both remove the end; absent keeps it.
  json::Tristate<std::string> when_end{};
  std::optional<bool> circa{};
  // A given list replaces the old one whole; nothing is merged.
  std::optional<std::vector<std::string>> plotlines{};
  std::optional<std::vector<std::string>> participants{};
  json::Tristate<std::string> location{};
  json::Tristate<std::string> notes{};
  std::optional<bool> is_memory{};
  bool operator==(const TimelineEventPatch&) const = default;
};

// Unlike an event, a scene may lose its date: a scene for which no date is found is still shown,
// among the unscheduled ones.
struct TimelineScenePatch {
  json::Tristate<std::string> when{};
  json::Tristate<std::string> when_end{};
  std::optional<bool> is_memory{};
  std::optional<std::vector<std::string>> participants{};
  std::optional<std::vector<std::string>> plotlines{};
  json::Tristate<std::string> location{};
  json::Tristate<std::string> synopsis{};
  bool operator==(const TimelineScenePatch&) const = default;
};

// The snapshot makes a lifespan from born and died for characters only, and uses date_end only
// beside a readable date that it does not come before.
struct TimelineCodexPatch {
  json::Tristate<std::string> born{};
  json::Tristate<std::string> died{};
  json::Tristate<std::string> date{};
  json::Tristate<std::string> date_end{};
  bool operator==(const TimelineCodexPatch&) const = default;
};

// Only title and when go without defaulted(); they are what an event cannot be made without.
constexpr auto json_record(std::type_identity<TimelineEvent>) {
  using E = TimelineEvent;
  return json::record<E>("TimelineEvent", json::field("id", &E::id).defaulted(), json::field("title", &E::title),
                         json::field("when", &E::when), json::field("when_end", &E::when_end).defaulted(),
                         json::field("circa", &E::circa).defaulted(),
                         json::field("plotlines", &E::plotlines).defaulted(),
                         json::field("participants", &E::participants).defaulted(),
                         json::field("location", &E::location).defaulted(),
                         json::field("notes", &E::notes).defaulted(),
                         json::field("is_memory", &E::is_memory).defaulted());
}

constexpr auto json_record(std::type_identity<TimelineEventPatch>) {
  using P = TimelineEventPatch;
  // The Tristate fields go without defaulted(), here and in the patches below, because absent is
  // already one of their own states.
  return json::record<P>(
      "TimelineEventPatch", json::field("title", &P::title).defaulted(), json::field("when", &P::when).defaulted(),
      json::field("when_end", &P::when_end), json::field("circa", &P::circa).defaulted(),
      json::field("plotlines", &P::plotlines).defaulted(),
      json::field("participants", &P::participants).defaulted(), json::field("location", &P::location),
      json::field("notes", &P::notes), json::field("is_memory", &P::is_memory).defaulted());
}

constexpr auto json_record(std::type_identity<TimelineScenePatch>) {
  using P = TimelineScenePatch;
  return json::record<P>("TimelineScenePatch", json::field("when", &P::when), json::field("when_end", &P::when_end),
                         json::field("is_memory", &P::is_memory).defaulted(),
                         json::field("participants", &P::participants).defaulted(),
                         json::field("plotlines", &P::plotlines).defaulted(),
                         json::field("location", &P::location), json::field("synopsis", &P::synopsis));
}

constexpr auto json_record(std::type_identity<TimelineCodexPatch>) {
  using P = TimelineCodexPatch;
  return json::record<P>("TimelineCodexPatch", json::field("born", &P::born), json::field("died", &P::died),
                         json::field("date", &P::date), json::field("date_end", &P::date_end));
}

}  // namespace zazuv
