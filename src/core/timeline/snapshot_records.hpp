/*
 * Plain value records that compare member by member, together with the constexpr descriptors that
 * give the JSON layer their field names. TimelineSnapshot gathers the other records, and its
 * descriptor leads to theirs. The item list works differently: TimelineItems keeps its vector
 * behind a shared pointer to const, and a Codec specialisation lets it pass through JSON as an
 * ordinary vector. Structs and descriptors are matched by hand, so a member added to a struct
 * alone takes part in equality but is missing from the JSON.
 */
#pragma once
// The timeline as the interface receives it: every dated scene, event and
// codex date on one axis of story time, the scenes without a date, the lives
// of characters with their continuity issues, and the texts and marks the
// view draws with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/records/project_defs_json.hpp"

namespace zazuv {

// The order must match the strings in json_enum below, which are paired with these values by
// position.
enum class TimelineItemSource : std::uint8_t { scene, event, codex };
enum class ContinuityKind : std::uint8_t { after_death, before_birth };

// Zero is an ordinary value here, so records without a place hold an empty optional instead of a
// zeroed ManuscriptPlace.
struct ManuscriptPlace {
  std::uint32_t order = 0;
  std::uint32_t chapter = 0;
  std::uint32_t scene = 0;
  bool operator==(const ManuscriptPlace&) const = default;
};

struct TimelineCast {
  // May be empty while the name is still given, so a reader must cope with a person known by name
  // alone.
  std::optional<std::string> entry;
  std::string name;
  // Optional because 0 is a real age and cannot stand for an unknown one.
  std::optional<std::int64_t> age;
  // Holds one kind at most; the number of days is found only in ContinuityIssue.
  std::optional<ContinuityKind> issue;
  bool operator==(const TimelineCast&) const = default;
};

// One record serves all three sources, so many fields are optional and source tells them apart.
// make_item fills the dates and their texts and leaves the rest for its caller to add.
struct TimelineItem {
  std::string id;
  TimelineItemSource source = TimelineItemSource::scene;
  std::string title;
  std::string when;
  std::optional<std::string> when_end;
  // Not optional: a scene without a date belongs in UnscheduledScene, not here with a default
  // start.
  DayInstant start;
  std::optional<DayInstant> end;
  // Optional although start is not, so having a start does not allow reading parts unchecked.
  std::optional<DateParts> parts;
  std::optional<DateParts> end_parts;
  std::string display;
  std::string display_short;
  std::string display_long;
  std::optional<std::string> display_end;
  std::string year_label;
  std::optional<std::string> secondary;
  std::optional<std::string> secondary_end;
  bool derived = false;
  std::vector<std::string> plotlines;
  std::optional<std::string> pov;
  std::vector<TimelineCast> cast;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> status;
  std::optional<std::string> label;
  std::optional<std::string> entry;
  std::optional<std::string> codex_field;
  bool is_memory = false;
  std::optional<ManuscriptPlace> manuscript;
  bool operator==(const TimelineItem&) const = default;
};

// The items of a snapshot, in order. Snapshots built one after the other
// share the items they have in common rather than each holding a copy: the
// list is never changed once a snapshot holds it, only replaced.
class TimelineItems {
 public:
  using value_type = TimelineItem;
  using const_iterator = std::vector<TimelineItem>::const_iterator;
  using iterator = const_iterator;

  TimelineItems() = default;
  // Not explicit, so a plain vector can be assigned straight to a snapshot's items. Passing the
  // vector with std::move avoids copying the items; either way the result is a new list that
  // nothing else shares yet.
  TimelineItems(std::vector<TimelineItem> items)
      : items_(std::make_shared<const std::vector<TimelineItem>>(std::move(items))) {}
  // Shares the given list without copying it. A null pointer is accepted and reads as an empty
  // list. A pointer to a non-const vector converts too, and a caller that keeps one must not write
  // through it afterwards, since every holder would see the change.
  explicit TimelineItems(std::shared_ptr<const std::vector<TimelineItem>> items) : items_(std::move(items)) {}

  // The reference lasts only while some owner holds the list, so do not keep it from a temporary
  // snapshot.
  const std::vector<TimelineItem>& list() const {
    // Stands in for a null pointer, so the accessors below need no check of their own; being
    // static, it outlives the call that returns it.
    static const std::vector<TimelineItem> none;
    return items_ ? *items_ : none;
  }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  // The index is not checked; it must be below size().
  const TimelineItem& operator[](std::size_t i) const { return list()[i]; }
  // Like back(), needs a non-empty list; test empty() first.
  const TimelineItem& front() const { return list().front(); }
  const TimelineItem& back() const { return list().back(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  // Two holders of the same list are equal without looking at a single item. Otherwise the
  // contents decide, so a default-built object with a null pointer equals one holding a vector of
  // 0 items.
  bool operator==(const TimelineItems& o) const { return items_ == o.items_ || list() == o.list(); }

 private:
  std::shared_ptr<const std::vector<TimelineItem>> items_;
};

struct UnscheduledScene {
  std::string id;
  std::string title;
  std::optional<std::string> status;
  std::vector<std::string> plotlines;
  std::optional<std::string> pov;
  std::optional<std::string> synopsis;
  std::optional<ManuscriptPlace> manuscript;
  bool operator==(const UnscheduledScene&) const = default;
};

// Birth and death are independent: either may be missing, so test each before measuring a span.
struct Lifespan {
  std::string entry;
  std::string name;
  std::optional<Ink> tint;
  std::optional<DayInstant> born;
  std::optional<DayInstant> died;
  std::optional<std::string> born_when;
  std::optional<std::string> died_when;
  std::optional<std::string> born_display;
  std::optional<std::string> died_display;
  std::optional<std::string> born_year;
  std::optional<std::string> died_year;
  bool operator==(const Lifespan&) const = default;
};

struct ContinuityIssue {
  std::string item;
  std::string entry;
  std::string name;
  // The default is a real kind, not a mark for unset, so whoever fills the record must set it.
  ContinuityKind kind = ContinuityKind::after_death;
  std::int64_t days = 0;
  bool operator==(const ContinuityIssue&) const = default;
};

// Stored numbers, not computed from the lists; whoever changes the lists must update them too.
struct TimelineCounts {
  std::uint32_t scenes = 0;
  std::uint32_t events = 0;
  std::uint32_t codex = 0;
  std::uint32_t unscheduled = 0;
  bool operator==(const TimelineCounts&) const = default;
};

struct TimelineMark {
  std::int64_t day = 0;
  std::string label;
  bool operator==(const TimelineMark&) const = default;
};

struct TimelineSnapshot {
  CalendarConfig calendar;
  std::optional<CalendarConfig> secondary;
  std::uint32_t hours_per_day = 24;
  // A double compared exactly by the snapshot's equality, so even a rounding difference makes two
  // snapshots unequal.
  double avg_year_days = 0;
  // Copying a snapshot copies only a pointer here, while the other lists are copied in full.
  TimelineItems items;
  std::vector<UnscheduledScene> unscheduled;
  std::vector<Lifespan> lives;
  std::vector<ContinuityIssue> issues;
  TimelineCounts counts;
  std::vector<TimelineMark> years;
  std::vector<TimelineMark> second_years;
  std::vector<TimelineMark> months;
  std::vector<std::string> month_names;
  std::vector<std::string> era_names;
  std::vector<std::string> warnings;
  bool operator==(const TimelineSnapshot&) const = default;
};

// Names go by position: scene is 0 and takes the first string, codex is 2 and takes the third.
// Reordering one side alone would still compile and would swap the names.
constexpr auto json_enum(std::type_identity<TimelineItemSource>) {
  return json::enumeration<TimelineItemSource>("TimelineItemSource", "scene", "event", "codex");
}

constexpr auto json_enum(std::type_identity<ContinuityKind>) {
  return json::enumeration<ContinuityKind>("ContinuityKind", "after_death", "before_birth");
}

// The empty tag argument selects the overload without building a record. Keeping the function in
// the record's own namespace lets argument-dependent lookup find it.
constexpr auto json_record(std::type_identity<ManuscriptPlace>) {
  return json::record<ManuscriptPlace>("ManuscriptPlace", json::field("order", &ManuscriptPlace::order),
                                       json::field("chapter", &ManuscriptPlace::chapter),
                                       json::field("scene", &ManuscriptPlace::scene));
}

constexpr auto json_record(std::type_identity<TimelineCast>) {
  return json::record<TimelineCast>("TimelineCast", json::field("entry", &TimelineCast::entry),
                                    json::field("name", &TimelineCast::name), json::field("age", &TimelineCast::age),
                                    json::field("issue", &TimelineCast::issue));
}

// Each key is a string of its own, so renaming a member leaves the JSON unchanged. Pairing a key
// with the wrong member of the same type, such as display_short with display_long, would compile
// unnoticed.
constexpr auto json_record(std::type_identity<TimelineItem>) {
  using I = TimelineItem;
  return json::record<I>(
      "TimelineItem", json::field("id", &I::id), json::field("source", &I::source), json::field("title", &I::title),
      json::field("when", &I::when), json::field("when_end", &I::when_end), json::field("start", &I::start),
      json::field("end", &I::end), json::field("parts", &I::parts), json::field("end_parts", &I::end_parts),
      json::field("display", &I::display), json::field("display_short", &I::display_short),
      json::field("display_long", &I::display_long), json::field("display_end", &I::display_end),
      json::field("year_label", &I::year_label), json::field("secondary", &I::secondary),
      json::field("secondary_end", &I::secondary_end), json::field("derived", &I::derived),
      json::field("plotlines", &I::plotlines), json::field("pov", &I::pov), json::field("cast", &I::cast),
      json::field("location", &I::location), json::field("notes", &I::notes), json::field("status", &I::status),
      json::field("label", &I::label), json::field("entry", &I::entry), json::field("codex_field", &I::codex_field),
      json::field("is_memory", &I::is_memory), json::field("manuscript", &I::manuscript));
}

}  // namespace zazuv

namespace zazuv::json {

// Must come before the first use that needs a codec for TimelineItems, such as reading or writing
// a snapshot.
template <>
struct Codec<TimelineItems> {
  static void write(Writer& w, const TimelineItems& items) { Codec<std::vector<TimelineItem>>::write(w, items.list()); }
  // Reads into a local vector first, so a failed read leaves out as it was. On success out gets a
  // new list, and other snapshots that shared its old one keep theirs.
  static ReadStatus read(const Value& v, TimelineItems& out) {
    std::vector<TimelineItem> items;
    auto r = Codec<std::vector<TimelineItem>>::read(v, items);
    if (r) out = TimelineItems(std::move(items));
    return r;
  }
};

}  // namespace zazuv::json

namespace zazuv {

constexpr auto json_record(std::type_identity<UnscheduledScene>) {
  using U = UnscheduledScene;
  return json::record<U>("UnscheduledScene", json::field("id", &U::id), json::field("title", &U::title),
                         json::field("status", &U::status), json::field("plotlines", &U::plotlines),
                         json::field("pov", &U::pov), json::field("synopsis", &U::synopsis),
                         json::field("manuscript", &U::manuscript));
}

constexpr auto json_record(std::type_identity<Lifespan>) {
  using L = Lifespan;
  return json::record<L>("Lifespan", json::field("entry", &L::entry), json::field("name", &L::name),
                         json::field("tint", &L::tint), json::field("born", &L::born), json::field("died", &L::died),
                         json::field("born_when", &L::born_when), json::field("died_when", &L::died_when),
                         json::field("born_display", &L::born_display), json::field("died_display", &L::died_display),
                         json::field("born_year", &L::born_year), json::field("died_year", &L::died_year));
}

constexpr auto json_record(std::type_identity<ContinuityIssue>) {
  using C = ContinuityIssue;
  return json::record<C>("ContinuityIssue", json::field("item", &C::item), json::field("entry", &C::entry),
                         json::field("name", &C::name), json::field("kind", &C::kind), json::field("days", &C::days));
}

constexpr auto json_record(std::type_identity<TimelineCounts>) {
  using C = TimelineCounts;
  return json::record<C>("TimelineCounts", json::field("scenes", &C::scenes), json::field("events", &C::events),
                         json::field("codex", &C::codex), json::field("unscheduled", &C::unscheduled));
}

constexpr auto json_record(std::type_identity<TimelineMark>) {
  return json::record<TimelineMark>("TimelineMark", json::field("day", &TimelineMark::day),
                                    json::field("label", &TimelineMark::label));
}

// The items field goes through the Codec specialisation above, so the sharing does not show in the
// JSON.
constexpr auto json_record(std::type_identity<TimelineSnapshot>) {
  using S = TimelineSnapshot;
  return json::record<S>(
      "TimelineSnapshot", json::field("calendar", &S::calendar), json::field("secondary", &S::secondary),
      json::field("hours_per_day", &S::hours_per_day), json::field("avg_year_days", &S::avg_year_days),
      json::field("items", &S::items), json::field("unscheduled", &S::unscheduled), json::field("lives", &S::lives),
      json::field("issues", &S::issues), json::field("counts", &S::counts), json::field("years", &S::years),
      json::field("second_years", &S::second_years), json::field("months", &S::months),
      json::field("month_names", &S::month_names), json::field("era_names", &S::era_names),
      json::field("warnings", &S::warnings));
}

}  // namespace zazuv
