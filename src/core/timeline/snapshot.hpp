#pragma once
// The timeline snapshot: the manuscript's dated scenes, the events of
// timeline.yaml and the dates of codex entries on one axis of story time,
// with the lives of characters, continuity issues, counts, axis marks and
// the calendar texts of the view. Every call builds it from the store as it
// is; what the last call made is kept on the store and made again only for
// the scenes, events and codex dates that changed since.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/project/timeline/project_calendars.hpp"
#include "core/timeline/snapshot_records.hpp"
#include "core/timeline/timeline_file.hpp"

namespace zazuv::timeline {

// Locks the store and builds.
Result<TimelineSnapshot> snapshot(ProjectHandle& handle);
// With the lock held; fails only when timeline.yaml cannot be read from
// disk (busy or i/o).
Result<TimelineSnapshot> build_snapshot(const ProjectStore& store);
// The same from events already read: a file, or the reader's message.
TimelineSnapshot build_snapshot_from(const ProjectStore& store,
                                     const std::expected<TimelineFile, std::string>& events);

// An item with its dates and their texts; every other field empty.
TimelineItem make_item(const ProjectCalendars& cals, std::string id, std::string title, TimelineItemSource source,
                       const DayInstant& start, const std::optional<DayInstant>& end);
// A date key of a codex entry's `meta`, read leniently.
std::optional<DayInstant> entry_date(const ProjectCalendars& cals, const CodexEntry& entry, std::string_view key);
// A list of scalars (trimmed, blanks dropped) or one non-blank scalar.
std::vector<std::string> meta_list(const yaml::Generic::Map& meta, std::string_view key);
std::vector<TimelineMark> year_marks(std::int64_t first, std::int64_t last, const calendar::WorkingCalendar& cal);
// True when `end` does not come before `start`: a later day, or the same
// day where the start has no time or the end's time (0 without one) is not
// earlier.
bool end_not_before(const DayInstant& start, const DayInstant& end);

}  // namespace zazuv::timeline
