#pragma once
// timeline.yaml: the free events of a project's timeline, read, and written
// back so that the writer's own text survives wherever it can. A change is
// made on the lines of the one item concerned first, then by rewriting the
// `events` block alone, and only as a last resort by writing the whole file;
// the first two texts are used only when they read back as exactly the new
// content. Every call runs with the store lock held.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/value.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::timeline {

inline constexpr std::string_view kTimelineFile = "timeline.yaml";
inline constexpr std::size_t kMaxTextBytes = 4000;

struct StoredEvent {
  std::string id;
  std::string title;
  std::string when;
  std::optional<std::string> when_end;
  bool circa = false;
  std::vector<std::string> plotlines;
  std::vector<std::string> participants;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  bool is_memory = false;
  yaml::Generic::Map other;
  bool operator==(const StoredEvent&) const = default;
};

struct TimelineFile {
  std::vector<StoredEvent> events;
  yaml::Generic::Map other;
  bool operator==(const TimelineFile&) const = default;
};

struct EventEdit {
  enum class Kind : std::uint8_t { Append, Remove, Replace, Insert };
  Kind kind = Kind::Append;
  StoredEvent event;      // Append, Replace
  std::string id;         // Remove
  std::size_t index = 0;  // Insert
  std::string item_text;  // Insert: the item as a list of one element
};

struct InPlaceEdit {
  std::string text;
  std::optional<std::string> removed;  // Remove: the removed item's text
  std::optional<std::size_t> replaced;  // Replace: the item's index
  std::string item;                     // Replace: its new lines, dedented
};

// The YAML forms.
yaml::Expected<TimelineFile> parse_timeline_text(std::string_view text);
yaml::Expected<std::vector<StoredEvent>> parse_event_list(std::string_view text);
yaml::Value event_value(const StoredEvent& event);
std::string write_timeline_file(const TimelineFile& file);
// The document of a list of one element holding the event.
std::string write_event_item(const StoredEvent& event);

// What timeline.yaml read as, for the exact bytes it held then.
using SharedEvents = std::shared_ptr<const std::expected<TimelineFile, std::string>>;

// Where the items of the events list lie in a text: each item's lines as
// the list reader cuts them, [begin, end) in bytes.
struct ItemSpans {
  std::vector<std::pair<std::size_t, std::size_t>> bytes;
  std::size_t dash_indent = 2;
};

struct TimelineCache {
  std::string text;
  SharedEvents read;  // never null
  // Set once every item of the events list, read on its own lines alone,
  // was found to be exactly the event read in place: the ids in order.
  std::optional<std::vector<std::string>> item_ids;
  // With item_ids, when known: a replace then cuts out and merges only
  // the item's own lines instead of cutting the whole text into lines.
  std::optional<ItemSpans> spans;
  bool items_checked = false;  // item_ids was worked out, set or not
};

// Store errors pass through; an unreadable text gives the reader's message.
Result<std::expected<TimelineFile, std::string>> read_events_file(const ProjectStore& store);
// The same read, shared with the store's copy rather than copied.
Result<std::shared_ptr<const std::expected<TimelineFile, std::string>>> read_events_shared(const ProjectStore& store);
// An unreadable text is refused: "timeline.yaml could not be read ({});
// fix it by hand before adding events".
Result<TimelineFile> load_events_for_edit(const ProjectStore& store);
// The same refusal; the file read is shared with the store's copy.
Result<SharedEvents> shared_events_for_edit(const ProjectStore& store);
// Writes the new file after the edit; answers the removed item's text for a
// removal. Nothing is written when the text stays the same. The caller holds
// the project's write lock from the read of the events it changed to here:
// an event another program saved in between would be written over.
Result<std::optional<std::string>> store_events(ProjectStore& store, const TimelineFile& file, const EventEdit& edit);
// The same for a file held shared (it must hold a file, not a message):
// kept as it is, not copied, as what the written text reads as.
Result<std::optional<std::string>> store_events(ProjectStore& store, const SharedEvents& file, const EventEdit& edit);

// `ids`, when given, are the items' ids of old_text as item_ids holds them.
std::optional<InPlaceEdit> edit_events_in_place(std::string_view old_text, const EventEdit& edit,
                                                const std::vector<std::string>* ids = nullptr);
std::optional<std::string> rewrite_events_block(std::string_view old_text, const std::vector<StoredEvent>& events);
bool text_reparses_to(const TimelineFile& expected, std::string_view candidate);

// Trimmed; none when blank; "that text is too long" beyond 4000 bytes.
Result<std::optional<std::string>> clean_text(const std::optional<std::string>& text);
// Trimmed, blank and repeated entries dropped, order kept.
std::vector<std::string> clean_list(const std::vector<std::string>& items);

}  // namespace zazuv::timeline
