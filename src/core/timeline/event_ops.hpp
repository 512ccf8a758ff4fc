#pragma once
// The events of timeline.yaml changed by the writer: created, changed,
// deleted and put back. Each operation checks and cleans the input, changes
// the file with the smallest edit it can, and answers the fresh snapshot.
// Deleted events are remembered on the store (at most 30) until the project
// closes.

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/timeline/event_records.hpp"
#include "core/timeline/snapshot_records.hpp"
#include "core/timeline/timeline_file.hpp"

namespace zazuv::timeline {

inline constexpr std::size_t kMaxEvents = 5000;
inline constexpr std::size_t kMaxDeletedEvents = 30;

Result<TimelineSnapshot> create_event(ProjectHandle& handle, const TimelineEvent& event);
Result<TimelineSnapshot> update_event(ProjectHandle& handle, std::string_view id, const TimelineEventPatch& patch);
Result<TimelineSnapshot> delete_event(ProjectHandle& handle, std::string_view id);
Result<TimelineSnapshot> restore_event(ProjectHandle& handle, std::string_view id);

// The snapshot after timeline.yaml was written. The change stands even when
// the file cannot be read back now: the snapshot is then built from the
// events just written, carries a warning, and a timeline-changed event asks
// the view to fetch it again.
TimelineSnapshot snapshot_after_write(const ProjectStore& store, const TimelineFile& written,
                                      std::vector<ProjectEvent>& extra);

}  // namespace zazuv::timeline
