#pragma once
// Events to the interface: a name ("zazuv://" and hyphened lower-case
// words) and one JSON payload, broadcast to every listener. The window and
// zazuv-ipc each implement the broadcaster; a send that fails is warned or
// dropped and never fails the work that raised it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/project/project_event.hpp"
#include "core/project/records/external_change.hpp"

namespace zazuv::events {

class EventBroadcaster {
 public:
  virtual ~EventBroadcaster() = default;
  // Sends `payload` (compact JSON text) under `name`; the failure's text.
  virtual std::optional<std::string> broadcast(std::string_view name, std::string_view payload) = 0;
};
using BroadcasterPtr = std::shared_ptr<EventBroadcaster>;

inline constexpr std::string_view kOpenProgress = "zazuv://open-progress";
inline constexpr std::string_view kImportProgress = "zazuv://import-progress";
inline constexpr std::string_view kCompileProgress = "zazuv://compile-progress";
inline constexpr std::string_view kAiTaskProgress = "zazuv://ai-task-progress";
inline constexpr std::string_view kAiMemoryProgress = "zazuv://ai-memory-progress";
inline constexpr std::string_view kPacksChanged = "zazuv://packs-changed";
inline constexpr std::string_view kUpdateChanged = "zazuv://update-changed";

// The event name of a project event's kind.
std::string_view project_event_name(ProjectEvent::Kind kind);
// True for the nineteen names.
bool is_event_name(std::string_view name);
// The payload of a project event as compact JSON.
std::string project_event_payload(const ProjectEvent& event);

// Checks the name and sends; the failure's text.
std::optional<std::string> send(EventBroadcaster& to, std::string_view name, std::string_view payload);
// Warns "event not emitted: {}" when the send fails.
void emit_project_event(EventBroadcaster& to, const ProjectEvent& event);
// Warns "open progress not emitted: {}" when the send fails.
void emit_open_progress(EventBroadcaster& to, const OpenProgress& progress);
// A project's sink: every event it receives is emitted to the broadcaster.
EventSink make_sink(BroadcasterPtr to);

}  // namespace zazuv::events
