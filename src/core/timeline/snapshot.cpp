#include "core/timeline/snapshot.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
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

}  // namespace

// What one manuscript document puts on the timeline, with everything of
// the document it was made from: a dated scene's item before the
// continuity check, or its entry among the scenes without a date.
struct SceneMade {
  std::string id;
  std::string path;
  ManuscriptPlace place;
  std::string title;
  yaml::Generic::Map meta;
  std::optional<std::string> status;
  std::optional<std::string> synopsis;
  std::optional<std::string> label;
  std::optional<TimelineItem> item;
  std::optional<UnscheduledScene> unscheduled;
  std::optional<std::string> warning;
};

namespace {

bool made_from(const SceneMade& m, const std::string& id, const IndexEntry& entry, const ManuscriptPlace& place,
               const std::string& title) {
  const FrontMatter& f = entry.doc()->front;
  return m.id == id && m.path == entry.path && m.place == place && m.title == title && m.status == f.status &&
         m.synopsis == f.synopsis && m.label == f.label && m.meta == f.meta;
}

SceneMade make_scene(const ProjectCalendars& cals, const CastIndex& cast, const std::string& id,
                     const IndexEntry& entry, const ManuscriptPlace& place, std::string title) {
  const DocEntry& doc = *entry.doc();
  const yaml::Generic::Map& meta = doc.front.meta;
  SceneMade made{id, entry.path, place, std::move(title), meta, doc.front.status, doc.front.synopsis,
                 doc.front.label, std::nullopt, std::nullopt, std::nullopt};
  std::vector<std::string> plotlines = meta_list(meta, "plotlines");
  std::optional<std::string> pov = meta_text(meta, "pov");

  std::optional<DayInstant> start;
  bool derived = false;
  if (const auto when = meta_text(meta, "when")) {
    start = parse_stored_when(cals, *when);
    if (!start) made.warning = fmt::format("{}: `when` could not be read", entry.path);
  } else {
    start = calendar::instant_from_story_keys(meta_text(meta, "story_sort"), meta_text(meta, "story_date"));
    derived = start.has_value();
  }
  if (!start) {
    made.unscheduled = UnscheduledScene{id, made.title, doc.front.status, std::move(plotlines), std::move(pov),
                                        doc.front.synopsis, place};
    return made;
  }
  TimelineItem item = make_item(cals, id, made.title, TimelineItemSource::scene, *start,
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
  made.item = std::move(item);
  return made;
}

// Each manuscript document's part, taken from `old` at the same place when
// the document is as it was then; `changed` gets the places made again.
void make_scenes(const ProjectStore& store, const ProjectCalendars& cals, const CastIndex& cast,
                 std::vector<SceneMade>* old, std::vector<SceneMade>& out, std::vector<std::size_t>& changed) {
  SceneCounter counter;
  std::vector<std::size_t> kept;
  std::vector<std::pair<std::size_t, SceneMade>> made;
  for (const std::string& id : binder::manuscript_doc_ids(store.index)) {
    ++counter.order;
    const auto found = store.index.entries.find(id);
    if (found == store.index.entries.end() || !found->second.doc()) continue;
    const IndexEntry& entry = found->second;
    const ManuscriptPlace place = counter.next(entry);
    std::string title = binder::node_title(entry);
    const std::size_t at = kept.size() + made.size();
    if (old && at < old->size() && made_from((*old)[at], id, entry, place, title)) {
      kept.push_back(at);
    } else {
      made.emplace_back(at, make_scene(cals, cast, id, entry, place, std::move(title)));
      changed.push_back(at);
    }
  }
  // The kept parts stay where they are when they are most of them: a part
  // is large to move.
  const std::size_t count = kept.size() + made.size();
  if (old && old->size() == count) {
    out = std::move(*old);
  } else {
    out.resize(count);
    for (const std::size_t at : kept) out[at] = std::move((*old)[at]);
  }
  for (auto& [at, scene] : made) out[at] = std::move(scene);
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

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
// More changed items than this are laid out anew rather than moved one by one.
constexpr std::size_t kMaxMovedItems = 32;

}  // namespace

// The last answer and where each of its items came from. Items are counted
// in slots in the order they are made (the dated scenes, the dated events,
// the codex dates): continuity issues follow that order, and the items are
// answered in date order with ties in slot order.
struct SnapshotLayout {
  // The answer's items, shared with the answers given out: changed in place
  // only while no answer holds them.
  std::shared_ptr<std::vector<TimelineItem>> items;
  std::vector<Lifespan> lives;
  std::vector<TimelineItem> codex_items;
  std::vector<ContinuityIssue> issues;
  TimelineCounts counts;
  std::vector<std::uint32_t> scene_slot;   // per scene: its slot, or kNoSlot
  std::vector<std::uint32_t> event_slot;   // per event: its slot, or kNoSlot
  std::vector<std::uint32_t> pos;          // per slot: its place in items
  std::vector<std::uint32_t> slot_at;      // per place in items: its slot
  std::vector<std::uint32_t> issue_begin;  // per slot: its first issue; the count last
};

// A scene's or event's item depends only on its document or event, the
// calendars and the cast: the parts of the last snapshot are made again
// only for those that differ from what they were made from, and the last
// layout is changed only where they changed.
struct EventItemMemo {
  CalendarConfig setting;
  std::optional<CalendarConfig> secondary_setting;
  bool indonesian = false;
  CastIndex cast;
  std::vector<SceneMade> scenes;  // in manuscript order
  SharedEvents events;            // what event_items were made from; null unless a file
  std::vector<std::optional<TimelineItem>> event_items;  // in the order of the events
  std::optional<SnapshotLayout> layout;
};

namespace {

bool same_cast(const CastIndex& a, const CastIndex& b) { return a.by_id == b.by_id && a.by_name == b.by_name; }

// Each event's item, taken from `old` when the event is the one it was made
// from (events that moved, one inserted or removed before them, are found
// by id); `changed` gets the indexes whose item is not the one kept there.
void make_events(const SharedEvents& events, const ProjectCalendars& cals, const CastIndex& cast,
                 EventItemMemo* old, EventItemMemo& memo, std::vector<std::size_t>& changed) {
  const TimelineFile& file = **events;
  memo.events = events;
  memo.event_items.reserve(file.events.size());
  if (old && old->events == events) {
    memo.event_items = std::move(old->event_items);
    return;
  }
  const std::vector<StoredEvent>* before = old && old->events ? &(*old->events)->events : nullptr;
  // The same number of events, few of them changed: the kept items stay
  // where they are (an item is large to move) and only those are made.
  if (before && before->size() == file.events.size()) {
    std::vector<std::size_t> differ;
    for (std::size_t i = 0; i < file.events.size() && differ.size() <= kMaxMovedItems; ++i) {
      if (!(file.events[i] == (*before)[i])) differ.push_back(i);
    }
    if (differ.size() <= kMaxMovedItems) {
      memo.event_items = std::move(old->event_items);
      for (const std::size_t i : differ) memo.event_items[i] = event_item(file.events[i], cals, cast);
      changed.insert(changed.end(), differ.begin(), differ.end());
      return;
    }
  }
  std::vector<bool> taken(before ? before->size() : 0, false);
  std::unordered_map<std::string, std::size_t> old_at;
  bool indexed = false;
  const auto find_old = [&](std::size_t i, const StoredEvent& e) -> std::optional<std::size_t> {
    if (!before) return std::nullopt;
    if (i < before->size() && !taken[i] && (*before)[i] == e) {
      taken[i] = true;
      return i;
    }
    if (!indexed) {
      indexed = true;
      for (std::size_t k = 0; k < before->size(); ++k) {
        if (!taken[k]) old_at.emplace((*before)[k].id, k);
      }
    }
    const auto found = old_at.find(e.id);
    if (found == old_at.end() || taken[found->second] || !((*before)[found->second] == e)) return std::nullopt;
    taken[found->second] = true;
    return found->second;
  };
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    const StoredEvent& e = file.events[i];
    if (const auto kept = find_old(i, e)) {
      memo.event_items.push_back(std::move(old->event_items[*kept]));
      if (*kept != i) changed.push_back(i);
    } else {
      memo.event_items.push_back(event_item(e, cals, cast));
      changed.push_back(i);
    }
  }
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

void add_codex(const std::vector<CodexEntry>& entries, const ProjectCalendars& cals, std::vector<Lifespan>& lives,
               std::vector<TimelineItem>& items) {
  for (const CodexEntry& entry : entries) {
    const auto born = entry_date(cals, entry, "born");
    const auto died = entry_date(cals, entry, "died");
    const auto date = entry_date(cals, entry, "date");
    std::optional<DayInstant> date_end;
    if (date) {
      date_end = entry_date(cals, entry, "date_end");
      if (date_end && !end_not_before(*date, *date_end)) date_end.reset();
    }
    if (entry.kind == CodexKind::character && (born || died)) lives.push_back(make_life(cals, entry, born, died));
    const std::pair<const char*, const std::optional<DayInstant>*> dates[] = {
        {"born", &born}, {"died", &died}, {"date", &date}};
    for (const auto& [key, instant] : dates) {
      if (!*instant) continue;
      const std::optional<DayInstant> end = std::string_view(key) == "date" ? date_end : std::nullopt;
      TimelineItem item = make_item(cals, entry.id + ":" + key, entry.title, TimelineItemSource::codex, **instant, end);
      item.entry = entry.id;
      item.codex_field = key;
      item.label = codex::entry_kind_label(entry);
      items.push_back(std::move(item));
    }
  }
}

// The answer's order: by day, time (none as 0) and id, ties in slot order.
bool comes_before(const TimelineItem& a, std::uint32_t a_slot, const TimelineItem& b, std::uint32_t b_slot) {
  if (a.start.day != b.start.day) return a.start.day < b.start.day;
  const std::uint32_t am = a.start.minutes.value_or(0), bm = b.start.minutes.value_or(0);
  if (am != bm) return am < bm;
  if (const int c = a.id.compare(b.id); c != 0) return c < 0;
  return a_slot < b_slot;
}

// Items in slot order put in the answer's order; answers the slot of each
// place. Sorted as slots, then each item moved about once: an item is
// large, and a sort of the items themselves moves each of them many times.
std::vector<std::uint32_t> sort_items(std::vector<TimelineItem>& items) {
  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t i, std::uint32_t j) { return comes_before(items[i], i, items[j], j); });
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
  return order;
}

std::uint32_t slot_number(std::size_t n) { return static_cast<std::uint32_t>(n); }

SnapshotLayout lay_out(const ProjectCalendars& cals, const EventItemMemo& memo, std::vector<Lifespan> lives,
                       std::vector<TimelineItem> codex_items) {
  SnapshotLayout out;
  std::vector<TimelineItem> items;
  items.reserve(memo.scenes.size() + memo.event_items.size() + codex_items.size());
  out.scene_slot.reserve(memo.scenes.size());
  for (const SceneMade& scene : memo.scenes) {
    out.scene_slot.push_back(scene.item ? slot_number(items.size()) : kNoSlot);
    if (scene.item) {
      items.push_back(*scene.item);
      ++out.counts.scenes;
    } else {
      ++out.counts.unscheduled;
    }
  }
  out.event_slot.reserve(memo.event_items.size());
  for (const std::optional<TimelineItem>& item : memo.event_items) {
    out.event_slot.push_back(item ? slot_number(items.size()) : kNoSlot);
    if (item) {
      items.push_back(*item);
      ++out.counts.events;
    }
  }
  items.insert(items.end(), codex_items.begin(), codex_items.end());
  out.counts.codex = static_cast<std::uint32_t>(codex_items.size());
  const LifeIndex by_entry = life_index(lives);
  out.issue_begin.reserve(items.size() + 1);
  for (TimelineItem& item : items) {
    out.issue_begin.push_back(slot_number(out.issues.size()));
    check_item(cals.primary, item, by_entry, out.issues);
  }
  out.issue_begin.push_back(slot_number(out.issues.size()));
  out.slot_at = sort_items(items);
  out.pos.resize(items.size());
  for (std::size_t k = 0; k < out.slot_at.size(); ++k) out.pos[out.slot_at[k]] = slot_number(k);
  out.lives = std::move(lives);
  out.codex_items = std::move(codex_items);
  out.items = std::make_shared<std::vector<TimelineItem>>(std::move(items));
  return out;
}

// Puts the slot's new item at its place among the others, moving those in
// between by one.
void place_item(SnapshotLayout& lay, std::uint32_t slot, TimelineItem item) {
  std::vector<TimelineItem>& items = *lay.items;
  const std::size_t from = lay.pos[slot];
  // Where it goes among the other items, the one it replaces left out.
  std::size_t lo = 0, hi = items.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t at = mid < from ? mid : mid + 1;
    if (comes_before(items[at], lay.slot_at[at], item, slot)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t to = lo;
  const auto item_at = [&](std::size_t k) { return items.begin() + static_cast<std::ptrdiff_t>(k); };
  const auto slot_at = [&](std::size_t k) { return lay.slot_at.begin() + static_cast<std::ptrdiff_t>(k); };
  if (to < from) {
    std::move_backward(item_at(to), item_at(from), item_at(from + 1));
    std::move_backward(slot_at(to), slot_at(from), slot_at(from + 1));
    for (std::size_t k = to + 1; k <= from; ++k) lay.pos[lay.slot_at[k]] = slot_number(k);
  } else if (to > from) {
    std::move(item_at(from + 1), item_at(to + 1), item_at(from));
    std::move(slot_at(from + 1), slot_at(to + 1), slot_at(from));
    for (std::size_t k = from; k < to; ++k) lay.pos[lay.slot_at[k]] = slot_number(k);
  }
  items[to] = std::move(item);
  lay.slot_at[to] = slot;
  lay.pos[slot] = slot_number(to);
}

// The kept layout brought up to the parts made again, when each scene and
// event still makes an item exactly where it made one, the lives and codex
// dates are as they were, and few items changed: only the changed items
// are checked and moved to their places. False, with nothing changed, when
// the layout must be made anew.
bool relayout(SnapshotLayout& lay, const ProjectCalendars& cals, const EventItemMemo& memo,
              const std::vector<std::size_t>& changed_scenes, const std::vector<std::size_t>& changed_events,
              const std::vector<Lifespan>& lives, const std::vector<TimelineItem>& codex_items) {
  if (lay.scene_slot.size() != memo.scenes.size() || lay.event_slot.size() != memo.event_items.size()) return false;
  if (changed_scenes.size() + changed_events.size() > kMaxMovedItems) return false;
  std::vector<std::pair<std::uint32_t, const TimelineItem*>> changed;
  for (const std::size_t i : changed_scenes) {
    const std::optional<TimelineItem>& item = memo.scenes[i].item;
    if ((lay.scene_slot[i] != kNoSlot) != item.has_value()) return false;
    if (item) changed.emplace_back(lay.scene_slot[i], &*item);
  }
  for (const std::size_t i : changed_events) {
    const std::optional<TimelineItem>& item = memo.event_items[i];
    if ((lay.event_slot[i] != kNoSlot) != item.has_value()) return false;
    if (item) changed.emplace_back(lay.event_slot[i], &*item);
  }
  if (lives != lay.lives || codex_items != lay.codex_items) return false;
  if (changed.empty()) return true;
  if (lay.items.use_count() > 1) {
    lay.items = std::make_shared<std::vector<TimelineItem>>(*lay.items);
  } else {
    // The answers that held the items are gone: what they read comes before.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  std::sort(changed.begin(), changed.end());
  const LifeIndex by_entry = life_index(lay.lives);
  std::vector<std::vector<ContinuityIssue>> issues(changed.size());
  bool same_counts = true;
  for (std::size_t c = 0; c < changed.size(); ++c) {
    const auto [slot, made] = changed[c];
    TimelineItem item = *made;
    check_item(cals.primary, item, by_entry, issues[c]);
    same_counts = same_counts && issues[c].size() == lay.issue_begin[slot + 1] - lay.issue_begin[slot];
    place_item(lay, slot, std::move(item));
  }
  if (same_counts) {
    for (std::size_t c = 0; c < changed.size(); ++c) {
      std::move(issues[c].begin(), issues[c].end(),
                lay.issues.begin() + static_cast<std::ptrdiff_t>(lay.issue_begin[changed[c].first]));
    }
    return true;
  }
  std::vector<ContinuityIssue> all;
  std::vector<std::uint32_t> begin;
  all.reserve(lay.issues.size() + changed.size());
  begin.reserve(lay.issue_begin.size());
  std::size_t next = 0;
  for (std::uint32_t slot = 0; slot + 1 < lay.issue_begin.size(); ++slot) {
    begin.push_back(slot_number(all.size()));
    if (next < changed.size() && changed[next].first == slot) {
      std::move(issues[next].begin(), issues[next].end(), std::back_inserter(all));
      ++next;
    } else {
      all.insert(all.end(), lay.issues.begin() + lay.issue_begin[slot], lay.issues.begin() + lay.issue_begin[slot + 1]);
    }
  }
  begin.push_back(slot_number(all.size()));
  lay.issues = std::move(all);
  lay.issue_begin = std::move(begin);
  return true;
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

TimelineSnapshot answer_of(const SnapshotLayout& lay, const ProjectCalendars& cals, const EventItemMemo& memo,
                           const std::expected<TimelineFile, std::string>& events) {
  TimelineSnapshot out;
  out.items = TimelineItems(std::shared_ptr<const std::vector<TimelineItem>>(lay.items));
  for (const SceneMade& scene : memo.scenes) {
    if (scene.unscheduled) out.unscheduled.push_back(*scene.unscheduled);
  }
  out.lives = lay.lives;
  out.issues = lay.issues;
  out.counts = lay.counts;
  add_marks(cals, out);
  out.calendar = cals.setting;
  out.secondary = cals.secondary_setting;
  out.hours_per_day = calendar::hours_per_day(cals.primary);
  out.avg_year_days = calendar::avg_year_days(cals.primary);
  out.month_names = calendar::month_names(cals.primary);
  out.era_names = calendar::era_names(cals.primary);
  out.warnings = cals.warnings;
  for (const SceneMade& scene : memo.scenes) {
    if (scene.warning) out.warnings.push_back(*scene.warning);
  }
  if (!events) {
    out.warnings.push_back(fmt::format("timeline.yaml could not be read ({})", events.error()));
  } else {
    for (std::size_t i = 0; i < memo.event_items.size(); ++i) {
      if (!memo.event_items[i]) {
        out.warnings.push_back(fmt::format("timeline.yaml: `{}` has no readable date", events->events[i].title));
      }
    }
  }
  return out;
}

TimelineSnapshot build_from(const ProjectStore& store, const SharedEvents& events) {
  const ProjectCalendars cals = project_calendars(store);
  const std::vector<CodexEntry> entries = codex::collect_entries(store);
  CastIndex cast = cast_index(entries);
  std::shared_ptr<EventItemMemo> old = std::move(store.timeline_items);
  store.timeline_items.reset();
  if (old && (old->setting != cals.setting || old->secondary_setting != cals.secondary_setting ||
              old->indonesian != cals.indonesian || !same_cast(old->cast, cast))) {
    old.reset();
  }
  auto memo = std::make_shared<EventItemMemo>();
  memo->setting = cals.setting;
  memo->secondary_setting = cals.secondary_setting;
  memo->indonesian = cals.indonesian;
  memo->cast = old ? std::move(old->cast) : std::move(cast);
  std::vector<std::size_t> changed_scenes, changed_events;
  make_scenes(store, cals, memo->cast, old ? &old->scenes : nullptr, memo->scenes, changed_scenes);
  if (*events) make_events(events, cals, memo->cast, old.get(), *memo, changed_events);
  std::vector<Lifespan> lives;
  std::vector<TimelineItem> codex_items;
  add_codex(entries, cals, lives, codex_items);
  if (old && old->layout &&
      relayout(*old->layout, cals, *memo, changed_scenes, changed_events, lives, codex_items)) {
    memo->layout = std::move(old->layout);
  } else {
    memo->layout = lay_out(cals, *memo, std::move(lives), std::move(codex_items));
  }
  TimelineSnapshot out = answer_of(*memo->layout, cals, *memo, *events);
  store.timeline_items = std::move(memo);
  return out;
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
  return build_from(store, std::make_shared<const std::expected<TimelineFile, std::string>>(events));
}

Result<TimelineSnapshot> build_snapshot(const ProjectStore& store) {
  const SharedEvents events = TRY(read_events_shared(store));
  return build_from(store, events);
}

Result<TimelineSnapshot> snapshot(ProjectHandle& handle) {
  auto store = project::lock_store(handle);
  return build_snapshot(*store);
}

}  // namespace zazuv::timeline
