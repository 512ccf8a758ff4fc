#include "core/timeline/snapshot.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/calendar/display.hpp"
#include "core/calendar/spans.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/typed_date.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/timeline/cast.hpp"

namespace zazuv::timeline {
namespace {

constexpr std::uint64_t kMaxYearTicks = 80;
constexpr std::size_t kMaxMonthYears = 40;

std::optional<std::string> meta_text(const yaml::Generic::Map& meta, std::string_view key) {
  const auto found = meta.find(std::string(key));
  return found == meta.end() ? std::nullopt : yaml::nonempty_text(found->second);
}

std::optional<DayInstant> kept_end(const ProjectCalendars& cals, const DayInstant& start,
                                   const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto end = parse_stored_when(cals, *text);
  if (!end || !end_not_before(start, *end)) return std::nullopt;
  return end;
}

struct SceneCounter {
  std::unordered_map<std::string, std::uint32_t> chapters;
  std::unordered_map<std::string, std::uint32_t> scenes;
  std::uint32_t order = 0;

  ManuscriptPlace next(const IndexEntry& entry) {
    const std::string parent = entry.parent.value_or(std::string());
    const auto chapter = chapters.emplace(parent, static_cast<std::uint32_t>(chapters.size() + 1)).first->second;
    return {order, chapter, ++scenes[parent]};
  }
};

void add_scenes(const ProjectStore& store, const ProjectCalendars& cals, const CastIndex& cast,
                TimelineSnapshot& out, std::vector<std::string>& warnings) {
  SceneCounter counter;
  for (const std::string& id : binder::manuscript_doc_ids(store.index)) {
    ++counter.order;
    const auto found = store.index.entries.find(id);
    if (found == store.index.entries.end() || !found->second.doc()) continue;
    const IndexEntry& entry = found->second;
    const DocEntry& doc = *entry.doc();
    const yaml::Generic::Map& meta = doc.front.meta;
    const ManuscriptPlace place = counter.next(entry);
    std::vector<std::string> plotlines = meta_list(meta, "plotlines");
    std::optional<std::string> pov = meta_text(meta, "pov");

    std::optional<DayInstant> start;
    bool derived = false;
    if (const auto when = meta_text(meta, "when")) {
      start = parse_stored_when(cals, *when);
      if (!start) warnings.push_back(fmt::format("{}: `when` could not be read", entry.path));
    } else {
      start = calendar::instant_from_story_keys(meta_text(meta, "story_sort"), meta_text(meta, "story_date"));
      derived = start.has_value();
    }
    if (!start) {
      out.unscheduled.push_back({id, binder::node_title(entry), doc.front.status, std::move(plotlines),
                                 std::move(pov), doc.front.synopsis, place});
      ++out.counts.unscheduled;
      continue;
    }
    TimelineItem item = make_item(cals, id, binder::node_title(entry), TimelineItemSource::scene, *start,
                                  kept_end(cals, *start, meta_text(meta, "when_end")));
    item.derived = derived;
    std::vector<std::string> people;
    if (pov) people.push_back(*pov);
    for (std::string& p : meta_list(meta, "participants")) people.push_back(std::move(p));
    item.cast = cast_of(cast, people);
    item.plotlines = std::move(plotlines);
    item.pov = std::move(pov);
    item.location = meta_text(meta, "location");
    item.notes = doc.front.synopsis;
    item.status = doc.front.status;
    item.label = doc.front.label;
    const auto memory = meta.find("is_memory");
    item.is_memory = memory != meta.end() && memory->second.as_bool() && *memory->second.as_bool();
    item.manuscript = place;
    out.items.push_back(std::move(item));
    ++out.counts.scenes;
  }
}

// An event's item as a snapshot shows it before the continuity check,
// or none when its date cannot be read.
std::optional<TimelineItem> event_item(const StoredEvent& e, const ProjectCalendars& cals, const CastIndex& cast) {
  auto start = parse_stored_when(cals, e.when);
  if (!start) return std::nullopt;
  start->circa = start->circa || e.circa;
  TimelineItem item = make_item(cals, e.id, e.title, TimelineItemSource::event, *start, kept_end(cals, *start, e.when_end));
  item.plotlines = clean_list(e.plotlines);
  item.cast = cast_of(cast, e.participants);
  item.location = e.location;
  item.notes = e.notes;
  item.is_memory = e.is_memory;
  return item;
}

}  // namespace

// An event's item depends only on the event, the calendars and the cast:
// the items of the last snapshot are made again only for the events that
// differ from those they were made from.
struct EventItemMemo {
  struct Made {
    StoredEvent event;
    std::optional<TimelineItem> item;
  };
  CalendarConfig setting;
  std::optional<CalendarConfig> secondary_setting;
  bool indonesian = false;
  CastIndex cast;
  std::vector<Made> made;  // in the order of the events
};

namespace {

bool same_cast(const CastIndex& a, const CastIndex& b) { return a.by_id == b.by_id && a.by_name == b.by_name; }

void add_events(const ProjectStore& store, const TimelineFile& file, const ProjectCalendars& cals, const CastIndex& cast,
                TimelineSnapshot& out, std::vector<std::string>& warnings) {
  std::shared_ptr<EventItemMemo> old = store.timeline_items;
  store.timeline_items.reset();
  if (old && (old->setting != cals.setting || old->secondary_setting != cals.secondary_setting ||
              old->indonesian != cals.indonesian || !same_cast(old->cast, cast))) {
    old.reset();
  }
  auto memo = std::make_shared<EventItemMemo>();
  memo->setting = cals.setting;
  memo->secondary_setting = cals.secondary_setting;
  memo->indonesian = cals.indonesian;
  memo->cast = old ? std::move(old->cast) : cast;
  memo->made.reserve(file.events.size());
  // Events that moved (one inserted or removed before them) are found by id.
  std::vector<bool> taken(old ? old->made.size() : 0, false);
  std::unordered_map<std::string, std::size_t> old_at;
  bool indexed = false;
  const auto find_old = [&](std::size_t i, const StoredEvent& e) -> EventItemMemo::Made* {
    if (!old) return nullptr;
    if (i < old->made.size() && !taken[i] && old->made[i].event == e) {
      taken[i] = true;
      return &old->made[i];
    }
    if (!indexed) {
      indexed = true;
      for (std::size_t k = 0; k < old->made.size(); ++k) {
        if (!taken[k]) old_at.emplace(old->made[k].event.id, k);
      }
    }
    const auto found = old_at.find(e.id);
    if (found == old_at.end() || taken[found->second] || !(old->made[found->second].event == e)) return nullptr;
    taken[found->second] = true;
    return &old->made[found->second];
  };
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    const StoredEvent& e = file.events[i];
    if (EventItemMemo::Made* kept = find_old(i, e)) {
      memo->made.push_back(std::move(*kept));
    } else {
      memo->made.push_back({e, event_item(e, cals, cast)});
    }
    const EventItemMemo::Made& made = memo->made.back();
    if (!made.item) {
      warnings.push_back(fmt::format("timeline.yaml: `{}` has no readable date", e.title));
      continue;
    }
    out.items.push_back(*made.item);
    ++out.counts.events;
  }
  store.timeline_items = std::move(memo);
}

Lifespan make_life(const ProjectCalendars& cals, const CodexEntry& entry, const std::optional<DayInstant>& born,
                   const std::optional<DayInstant>& died) {
  Lifespan life;
  life.entry = entry.id;
  life.name = entry.title;
  life.tint = entry.tint;
  life.born = born;
  life.died = died;
  if (born) {
    life.born_when = calendar::format_date_text(*born);
    life.born_display = calendar::display_instant(cals.primary, *born);
    life.born_year = calendar::year_label(cals.primary, born->day);
  }
  if (died) {
    life.died_when = calendar::format_date_text(*died);
    life.died_display = calendar::display_instant(cals.primary, *died);
    life.died_year = calendar::year_label(cals.primary, died->day);
  }
  return life;
}

void add_codex(const std::vector<CodexEntry>& entries, const ProjectCalendars& cals, TimelineSnapshot& out) {
  for (const CodexEntry& entry : entries) {
    const auto born = entry_date(cals, entry, "born");
    const auto died = entry_date(cals, entry, "died");
    const auto date = entry_date(cals, entry, "date");
    std::optional<DayInstant> date_end;
    if (date) {
      date_end = entry_date(cals, entry, "date_end");
      if (date_end && !end_not_before(*date, *date_end)) date_end.reset();
    }
    if (entry.kind == CodexKind::character && (born || died)) out.lives.push_back(make_life(cals, entry, born, died));
    const std::pair<const char*, const std::optional<DayInstant>*> dates[] = {
        {"born", &born}, {"died", &died}, {"date", &date}};
    for (const auto& [key, instant] : dates) {
      if (!*instant) continue;
      const std::optional<DayInstant> end = std::string_view(key) == "date" ? date_end : std::nullopt;
      TimelineItem item = make_item(cals, entry.id + ":" + key, entry.title, TimelineItemSource::codex, **instant, end);
      item.entry = entry.id;
      item.codex_field = key;
      item.label = codex::entry_kind_label(entry);
      out.items.push_back(std::move(item));
      ++out.counts.codex;
    }
  }
}

// Sorted as places, then each item moved about once: an item is large,
// and a sort of the items themselves moves each of them many times.
void sort_items(std::vector<TimelineItem>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const TimelineItem& a = items[i];
    const TimelineItem& b = items[j];
    if (a.start.day != b.start.day) return a.start.day < b.start.day;
    const std::uint32_t am = a.start.minutes.value_or(0), bm = b.start.minutes.value_or(0);
    if (am != bm) return am < bm;
    return a.id < b.id;
  });
  // order[k] is the item that belongs at k: follow each cycle, holding
  // only its first item aside.
  std::vector<bool> placed(items.size(), false);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (placed[k] || order[k] == k) continue;
    TimelineItem first = std::move(items[k]);
    std::size_t at = k;
    while (order[at] != k) {
      items[at] = std::move(items[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    items[at] = std::move(first);
    placed[at] = true;
  }
}

void add_marks(const ProjectCalendars& cals, TimelineSnapshot& out) {
  std::optional<std::int64_t> first, last;
  const auto cover = [&](std::int64_t from, std::int64_t to) {
    first = first ? std::min(*first, from) : from;
    last = last ? std::max(*last, to) : to;
  };
  for (const TimelineItem& item : out.items) cover(item.start.day, item.end ? item.end->day : item.start.day);
  for (const Lifespan& life : out.lives) {
    if (life.born) cover(life.born->day, life.born->day);
    if (life.died) cover(life.died->day, life.died->day);
  }
  if (first) {
    out.years = year_marks(*first, *last, cals.primary);
    if (cals.secondary) out.second_years = year_marks(*first, *last, *cals.secondary);
  }
  std::set<std::int64_t> year_starts;
  for (const TimelineItem& item : out.items) {
    if (year_starts.size() >= kMaxMonthYears) break;
    if (item.start.precision < Precision::Month) continue;
    const std::int64_t year = calendar::date_of_day(cals.primary, item.start.day).year;
    if (const auto start = calendar::year_start_day(cals.primary, year)) year_starts.insert(*start);
  }
  for (const std::int64_t start : year_starts) {
    for (const MonthStart& m : calendar::months_of_year(cals.primary, start)) out.months.push_back({m.start, m.label});
  }
}

}  // namespace

bool end_not_before(const DayInstant& start, const DayInstant& end) {
  if (end.day != start.day) return end.day > start.day;
  return !start.minutes || end.minutes.value_or(0) >= *start.minutes;
}

TimelineItem make_item(const ProjectCalendars& cals, std::string id, std::string title, TimelineItemSource source,
                       const DayInstant& start, const std::optional<DayInstant>& end) {
  TimelineItem item;
  item.id = std::move(id);
  item.source = source;
  item.title = std::move(title);
  item.when = calendar::format_date_text(start);
  item.start = start;
  item.parts = calendar::date_parts_of_day(cals.primary, start.day);
  item.display = calendar::display_instant(cals.primary, start);
  item.display_short = calendar::display_short(cals.primary, start);
  item.display_long = calendar::display_long(cals.primary, start);
  item.year_label = calendar::year_label(cals.primary, start.day);
  if (cals.secondary) item.secondary = calendar::display_instant(*cals.secondary, start);
  if (end) {
    item.when_end = calendar::format_date_text(*end);
    item.end = end;
    item.end_parts = calendar::date_parts_of_day(cals.primary, end->day);
    item.display_end = calendar::display_instant(cals.primary, *end);
    if (cals.secondary) item.secondary_end = calendar::display_instant(*cals.secondary, *end);
  }
  return item;
}

std::optional<DayInstant> entry_date(const ProjectCalendars& cals, const CodexEntry& entry, std::string_view key) {
  const auto text = meta_text(entry.meta, key);
  return text ? parse_stored_when(cals, *text) : std::nullopt;
}

std::vector<std::string> meta_list(const yaml::Generic::Map& meta, std::string_view key) {
  std::vector<std::string> out;
  const auto found = meta.find(std::string(key));
  if (found == meta.end()) return out;
  if (const auto* list = found->second.as_list()) {
    for (const yaml::Generic& v : *list) {
      if (auto text = yaml::nonempty_text(v)) out.push_back(std::move(*text));
    }
  } else if (auto text = yaml::nonempty_text(found->second)) {
    out.push_back(std::move(*text));
  }
  return out;
}

std::vector<TimelineMark> year_marks(std::int64_t first, std::int64_t last, const calendar::WorkingCalendar& cal) {
  std::vector<TimelineMark> out;
  if (last < first) return out;
  for (calendar::YearTick& t : calendar::year_ticks(cal, first, last, kMaxYearTicks)) {
    out.push_back({t.day, std::move(t.label)});
  }
  return out;
}

TimelineSnapshot build_snapshot_from(const ProjectStore& store,
                                     const std::expected<TimelineFile, std::string>& events) {
  const ProjectCalendars cals = project_calendars(store);
  const std::vector<CodexEntry> entries = codex::collect_entries(store);
  const CastIndex cast = cast_index(entries);
  TimelineSnapshot out;
  out.items.reserve(store.index.entries.size() + (events ? events->events.size() : 0) + 3 * entries.size());
  std::vector<std::string> scene_warnings, event_warnings;
  add_scenes(store, cals, cast, out, scene_warnings);
  if (events) {
    add_events(store, *events, cals, cast, out, event_warnings);
  } else {
    event_warnings.push_back(fmt::format("timeline.yaml could not be read ({})", events.error()));
  }
  add_codex(entries, cals, out);
  out.issues = check_continuity(cals.primary, out.items, out.lives);
  sort_items(out.items);
  add_marks(cals, out);
  out.calendar = cals.setting;
  out.secondary = cals.secondary_setting;
  out.hours_per_day = calendar::hours_per_day(cals.primary);
  out.avg_year_days = calendar::avg_year_days(cals.primary);
  out.month_names = calendar::month_names(cals.primary);
  out.era_names = calendar::era_names(cals.primary);
  out.warnings = cals.warnings;
  out.warnings.insert(out.warnings.end(), scene_warnings.begin(), scene_warnings.end());
  out.warnings.insert(out.warnings.end(), event_warnings.begin(), event_warnings.end());
  return out;
}

Result<TimelineSnapshot> build_snapshot(const ProjectStore& store) {
  const auto events = TRY(read_events_shared(store));
  return build_snapshot_from(store, *events);
}

Result<TimelineSnapshot> snapshot(ProjectHandle& handle) {
  auto store = project::lock_store(handle);
  return build_snapshot(*store);
}

}  // namespace zazuv::timeline
