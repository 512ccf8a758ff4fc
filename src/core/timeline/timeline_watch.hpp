#pragma once
// What the folder watch does when another program changed timeline.yaml.
// Nothing of the file is held in memory (every snapshot and change reads it
// anew), so reloading it is telling the view to fetch the timeline again.
// Header-only, so the watch handling of the project store can call it
// without linking the timeline library.

#include <optional>
#include <span>
#include <string>

#include "core/project/project_event.hpp"
#include "core/timeline/timeline_file.hpp"

namespace zazuv::timeline {

// The timeline-changed event when one of the outside-changed paths
// (project-relative, '/'-separated) is the project's timeline.yaml.
inline std::optional<ProjectEvent> reload_after_outside_change(std::span<const std::string> rel_paths) {
  for (const std::string& path : rel_paths) {
    if (path == kTimelineFile) {
      ProjectEvent event;
      event.kind = ProjectEvent::Kind::TimelineChanged;
      return event;
    }
  }
  return std::nullopt;
}

}  // namespace zazuv::timeline
