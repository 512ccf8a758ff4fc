/*
 * Declares plain data structs and, below them, one constexpr table per type that pairs each JSON
 * name with a member. The tables are overloads on std::type_identity, so argument-dependent lookup
 * finds them from the type alone, because they share its namespace. A task travels as an AiTask,
 * is priced as an AiTaskEstimate, reports AiTaskProgress and ends as an AiTaskAnswer; the story
 * memory has its own estimate, status and outcome records. Structs and tables must be changed
 * together, and the variants and enums also depend on the order of their names.
 */
#pragma once
// The records of AI tasks and of the story memory as they cross to and from
// the interface: the task asked for, its estimate, progress and answer, and
// the memory's status, estimate and build outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "core/ai/place/place_records.hpp"
#include "core/ai/scene_memory.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/records/codex_kind_move.hpp"

namespace zazuv::ai {

using zazuv::AiRange;
using zazuv::AiPlaceItem;

// The order must match the alternatives of AiTask::value, because kind() casts the variant's index
// to this type.
enum class AiTaskKind : std::uint8_t { synopsis, continuity, feedback, edit, ask, codex };

// One requested task. The alternative held decides its kind, so the two cannot disagree.
struct AiTask {
  struct Synopsis {
    std::vector<std::string> ids;
  };
  struct Continuity {
    // May mix scenes and folders; plan_continuity replaces a folder with the scenes under it and
    // drops repeats.
    std::vector<std::string> ids;
    // Accepted only when the ids come down to one scene given by one id; otherwise the plan fails.
    std::optional<AiRange> range;
  };
  struct Feedback {
    std::string id;
    // UTF-16 offsets into the stored body, with start not after end. Without it the whole scene is
    // sent.
    std::optional<AiRange> range;
    // Optional wish added to the prompt after "Focus:"; blank text is treated as none.
    std::optional<std::string> focus;
  };
  struct Edit {
    std::string id;
    std::optional<AiRange> range;
    // Added to the prompt after "Instruction:", and left out when blank. It does not count towards
    // the edit word limit.
    std::optional<std::string> instruction;
  };
  struct Ask {
    // Trimmed before use; a blank question fails in planning.
    std::string question;
  };
  // Carries nothing, since a codex plan is made from the project view and the memories in
  // TaskInputs.
  struct Codex {};
  std::variant<Synopsis, Continuity, Feedback, Edit, Ask, Codex> value;

  // Index 0 is synopsis and index 5 is codex. Adding or moving an alternative without the same
  // change in AiTaskKind would give tasks the wrong kind.
  AiTaskKind kind() const { return static_cast<AiTaskKind>(value.index()); }
};

struct AiSynopsisItem {
  std::string id;
  std::string text;
  std::optional<std::string> current;
  // Optional because plan_synopsis has a body hash for a scene but none for a folder.
  std::optional<std::string> base_hash;
};

struct AiCodexIdea {
  std::string name;
  CodexKind kind = CodexKind::character;
  std::optional<std::string> of;
};

// Equality compares all five fields, so two cites of the same span with different `found` values
// are not equal.
struct AiCite {
  std::string doc;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string quote;
  bool found = false;
  bool operator==(const AiCite&) const = default;
};

// Groups place items by document, with a hash that ties their positions to one version of the
// body.
struct AiDocItems {
  std::string doc;
  std::string base_hash;
  std::vector<AiPlaceItem> items;
};

// The alternatives are shapes of results, not task kinds: there are five against six kinds, in
// another order. Look at the alternative held; never cast its index to AiTaskKind.
struct AiTaskResult {
  struct Synopsis {
    std::vector<AiSynopsisItem> items;
  };
  struct Codex {
    std::vector<AiCodexIdea> ideas;
  };
  // Holds a single document, as an edit task names one id, while Notes holds a list of documents.
  struct Edits {
    std::string doc;
    std::string base_hash;
    std::vector<AiPlaceItem> items;
  };
  struct Answer {
    std::string text;
    std::vector<AiCite> cites;
  };
  struct Notes {
    std::vector<AiDocItems> docs;
  };
  std::variant<Synopsis, Codex, Edits, Answer, Notes> value;
};

// estimate_plan sets at most one of these, testing edit_too_long first, then too_long, then
// no_memory.
enum class AiEstimateReason : std::uint8_t { too_long, edit_too_long, no_memory };

struct AiTaskEstimate {
  AiModelRef model;
  AiTaskKind kind = AiTaskKind::synopsis;
  std::uint32_t requests = 0;
  // Sum of the full prompts of all requests, so context repeated in each request is counted each
  // time.
  std::uint32_t input_tokens = 0;
  // Expected answer length plus the thinking reserve, times the number of requests; not the upper
  // limit that `fits` is tested with.
  std::uint32_t output_tokens = 0;
  std::uint32_t context = 0;
  // Needs each request to fit the context by itself and an edit to stay within its word limit.
  bool fits = false;
  // Absent when either price is unknown, which is not the same as a cost of 0.
  std::optional<double> cost_usd;
  bool cloud = false;
  bool consent_needed = false;
  std::vector<AiSend> missing_sends;
  // Sorted and without repeats, as plan_task leaves it.
  std::vector<AiSend> sends;
  std::uint32_t words = 0;
  // Counts all codex entries in the view, lore included, so `lore` is a part of this number and
  // not an addition to it. Plans for synopsis, feedback and edit leave both at 0.
  std::uint32_t entries = 0;
  std::uint32_t lore = 0;
  // Set only by a codex plan when no scene memories exist at all.
  bool memory_needed = false;
  bool memory_fresh = false;
  // Can be set while `fits` is true: a codex plan without memories has no requests, so it fits,
  // yet reports no_memory.
  std::optional<AiEstimateReason> reason;
};

// Also used under the name AiMemoryProgress, so a change here affects memory builds as well.
// Equality covers all four fields.
struct AiTaskProgress {
  std::uint32_t job = 0;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::optional<std::string> id;
  bool operator==(const AiTaskProgress&) const = default;
};

// One id that failed and why. Both AiTaskAnswer and AiMemoryBuilt hold lists of these.
struct AiMemoryFailed {
  std::string id;
  AiFailureKind failure = AiFailureKind::bad_response;
  bool operator==(const AiMemoryFailed&) const = default;
};

enum class AiTaskState : std::uint8_t { done, empty, partial, failed, stopped, cancelled };

// A fresh record reads as empty, with no result and no failure. `failed` ties failures to single
// ids, while `failure` and `detail` carry no id and speak for the answer as a whole.
struct AiTaskAnswer {
  AiTaskState state = AiTaskState::empty;
  std::optional<AiTaskResult> result;
  std::vector<AiMemoryFailed> failed;
  std::optional<AiFailureKind> failure;
  std::optional<std::string> detail;
  std::uint32_t unreadable = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_tokens = 0;
};

// A name the story memory mentions and the codex lacks.
struct AiCodexCandidate {
  std::string name;
  // plan_codex writes this count into the prompt line, together with the name and the snippet.
  std::uint32_t scenes = 0;
  std::string snippet;
};

enum class AiMemoryScope : std::uint8_t { stale, all };

struct AiMemoryStatus {
  std::uint32_t scenes = 0;
  std::uint32_t built = 0;
  std::uint32_t changed = 0;
  std::uint32_t stale = 0;
  std::uint32_t missing = 0;
  std::optional<AiModelRef> model;
  std::optional<std::string> built_at;
};

// Unlike AiTaskEstimate it has no reason and no list of missing sends, so `fits` alone says
// whether the size is a problem.
struct AiMemoryEstimate {
  AiModelRef model;
  AiMemoryScope scope = AiMemoryScope::stale;
  std::uint32_t scenes = 0;
  std::uint32_t fresh = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t book_tokens = 0;
  std::uint32_t context = 0;
  bool fits = false;
  std::optional<double> cost_usd;
  bool cloud = false;
  bool consent_needed = false;
  std::vector<AiSend> sends;
};

// Can hold built scenes and failed ones side by side. `stopped` and `cancelled` are separate
// fields, so a failure that ended the build can be told from a cancellation.
struct AiMemoryBuilt {
  std::uint32_t built = 0;
  std::uint32_t fresh = 0;
  std::vector<AiMemoryFailed> failed;
  std::optional<AiFailureKind> stopped;
  bool cancelled = false;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_tokens = 0;
  AiMemoryStatus status;
};

using AiMemoryProgress = AiTaskProgress;

// ---- field tables ---------------------------------------------------------

constexpr auto json_enum(std::type_identity<AiTaskKind>) {
  // The names come without their enumerators, so only their order links the two. A new kind needs
  // its name at the same position here, in the enum and in the tagged table of AiTask.
  return json::enumeration<AiTaskKind>("AiTaskKind", "synopsis", "continuity", "feedback", "edit", "ask", "codex");
}

// A member missing from its table has no JSON name and is not carried. The name is written apart
// from the member pointer, so renaming a member in C++ leaves the JSON unchanged.
constexpr auto json_record(std::type_identity<AiTask::Synopsis>) {
  return json::record<AiTask::Synopsis>("AiTask::Synopsis", json::field("ids", &AiTask::Synopsis::ids));
}
constexpr auto json_record(std::type_identity<AiTask::Continuity>) {
  using T = AiTask::Continuity;
  return json::record<T>("AiTask::Continuity", json::field("ids", &T::ids), json::field("range", &T::range));
}
constexpr auto json_record(std::type_identity<AiTask::Feedback>) {
  using T = AiTask::Feedback;
  return json::record<T>("AiTask::Feedback", json::field("id", &T::id), json::field("range", &T::range),
                         json::field("focus", &T::focus));
}
constexpr auto json_record(std::type_identity<AiTask::Edit>) {
  using T = AiTask::Edit;
  return json::record<T>("AiTask::Edit", json::field("id", &T::id), json::field("range", &T::range),
                         json::field("instruction", &T::instruction));
}
constexpr auto json_record(std::type_identity<AiTask::Ask>) {
  return json::record<AiTask::Ask>("AiTask::Ask", json::field("question", &AiTask::Ask::question));
}
// A record with no fields still needs a table, because Codex is one of the alternatives of AiTask.
constexpr auto json_record(std::type_identity<AiTask::Codex>) { return json::record<AiTask::Codex>("AiTask::Codex"); }
constexpr auto json_tagged(std::type_identity<AiTask>) {
  // Tags are listed in the order of the variant's alternatives, which is also the order of
  // AiTaskKind.
  return json::tagged<AiTask>("AiTask", &AiTask::value, "synopsis", "continuity", "feedback", "edit", "ask",
                              "codex");
}

constexpr auto json_record(std::type_identity<AiSynopsisItem>) {
  using T = AiSynopsisItem;
  return json::record<T>("AiSynopsisItem", json::field("id", &T::id), json::field("text", &T::text),
                         json::field("current", &T::current), json::field("base_hash", &T::base_hash));
}
constexpr auto json_record(std::type_identity<AiCodexIdea>) {
  using T = AiCodexIdea;
  return json::record<T>("AiCodexIdea", json::field("name", &T::name), json::field("kind", &T::kind),
                         json::field("of", &T::of));
}
constexpr auto json_record(std::type_identity<AiCite>) {
  using T = AiCite;
  return json::record<T>("AiCite", json::field("doc", &T::doc), json::field("start", &T::start),
                         json::field("end", &T::end), json::field("quote", &T::quote), json::field("found", &T::found));
}
constexpr auto json_record(std::type_identity<AiDocItems>) {
  using T = AiDocItems;
  return json::record<T>("AiDocItems", json::field("doc", &T::doc), json::field("base_hash", &T::base_hash),
                         json::field("items", &T::items));
}
constexpr auto json_record(std::type_identity<AiTaskResult::Synopsis>) {
  using T = AiTaskResult::Synopsis;
  return json::record<T>("AiTaskResult::Synopsis", json::field("items", &T::items));
}
constexpr auto json_record(std::type_identity<AiTaskResult::Codex>) {
  using T = AiTaskResult::Codex;
  return json::record<T>("AiTaskResult::Codex", json::field("ideas", &T::ideas));
}
constexpr auto json_record(std::type_identity<AiTaskResult::Edits>) {
  using T = AiTaskResult::Edits;
  return json::record<T>("AiTaskResult::Edits", json::field("doc", &T::doc), json::field("base_hash", &T::base_hash),
                         json::field("items", &T::items));
}
constexpr auto json_record(std::type_identity<AiTaskResult::Answer>) {
  using T = AiTaskResult::Answer;
  return json::record<T>("AiTaskResult::Answer", json::field("text", &T::text), json::field("cites", &T::cites));
}
constexpr auto json_record(std::type_identity<AiTaskResult::Notes>) {
  using T = AiTaskResult::Notes;
  return json::record<T>("AiTaskResult::Notes", json::field("docs", &T::docs));
}
// These tags follow the order of AiTaskResult::value, where codex comes second, and not the order
// of AiTaskKind.
constexpr auto json_tagged(std::type_identity<AiTaskResult>) {
  return json::tagged<AiTaskResult>("AiTaskResult", &AiTaskResult::value, "synopsis", "codex", "edits", "answer",
                                    "notes");
}

constexpr auto json_enum(std::type_identity<AiEstimateReason>) {
  // Same order as the enumerators; swapping two names would report the wrong reason without a
  // compile error.
  return json::enumeration<AiEstimateReason>("AiEstimateReason", "too_long", "edit_too_long", "no_memory");
}

constexpr auto json_record(std::type_identity<AiTaskEstimate>) {
  using T = AiTaskEstimate;
  return json::record<T>(
      "AiTaskEstimate", json::field("model", &T::model), json::field("kind", &T::kind),
      json::field("requests", &T::requests), json::field("input_tokens", &T::input_tokens),
      json::field("output_tokens", &T::output_tokens), json::field("context", &T::context),
      json::field("fits", &T::fits), json::field("cost_usd", &T::cost_usd), json::field("cloud", &T::cloud),
      json::field("consent_needed", &T::consent_needed), json::field("missing_sends", &T::missing_sends),
      json::field("sends", &T::sends), json::field("words", &T::words), json::field("entries", &T::entries),
      json::field("lore", &T::lore), json::field("memory_needed", &T::memory_needed),
      json::field("memory_fresh", &T::memory_fresh), json::field("reason", &T::reason));
}

// Serves AiMemoryProgress too, since an alias is the same type and cannot have a table of its own.
constexpr auto json_record(std::type_identity<AiTaskProgress>) {
  using T = AiTaskProgress;
  return json::record<T>("AiTaskProgress", json::field("job", &T::job), json::field("done", &T::done),
                         json::field("total", &T::total), json::field("id", &T::id));
}

constexpr auto json_record(std::type_identity<AiMemoryFailed>) {
  using T = AiMemoryFailed;
  return json::record<T>("AiMemoryFailed", json::field("id", &T::id), json::field("failure", &T::failure));
}

constexpr auto json_enum(std::type_identity<AiTaskState>) {
  // Six names for six states, in enumerator order.
  return json::enumeration<AiTaskState>("AiTaskState", "done", "empty", "partial", "failed", "stopped",
                                        "cancelled");
}

constexpr auto json_record(std::type_identity<AiTaskAnswer>) {
  using T = AiTaskAnswer;
  return json::record<T>("AiTaskAnswer", json::field("state", &T::state), json::field("result", &T::result),
                         json::field("failed", &T::failed), json::field("failure", &T::failure),
                         json::field("detail", &T::detail), json::field("unreadable", &T::unreadable),
                         json::field("input_tokens", &T::input_tokens),
                         json::field("output_tokens", &T::output_tokens),
                         json::field("cached_tokens", &T::cached_tokens));
}

constexpr auto json_record(std::type_identity<AiCodexCandidate>) {
  using T = AiCodexCandidate;
  return json::record<T>("AiCodexCandidate", json::field("name", &T::name), json::field("scenes", &T::scenes),
                         json::field("snippet", &T::snippet));
}

constexpr auto json_enum(std::type_identity<AiMemoryScope>) {
  return json::enumeration<AiMemoryScope>("AiMemoryScope", "stale", "all");
}

constexpr auto json_record(std::type_identity<AiMemoryStatus>) {
  using T = AiMemoryStatus;
  return json::record<T>("AiMemoryStatus", json::field("scenes", &T::scenes), json::field("built", &T::built),
                         json::field("changed", &T::changed), json::field("stale", &T::stale),
                         json::field("missing", &T::missing), json::field("model", &T::model),
                         json::field("built_at", &T::built_at));
}

constexpr auto json_record(std::type_identity<AiMemoryEstimate>) {
  using T = AiMemoryEstimate;
  return json::record<T>("AiMemoryEstimate", json::field("model", &T::model), json::field("scope", &T::scope),
                         json::field("scenes", &T::scenes), json::field("fresh", &T::fresh),
                         json::field("input_tokens", &T::input_tokens),
                         json::field("output_tokens", &T::output_tokens),
                         json::field("book_tokens", &T::book_tokens), json::field("context", &T::context),
                         json::field("fits", &T::fits), json::field("cost_usd", &T::cost_usd),
                         json::field("cloud", &T::cloud), json::field("consent_needed", &T::consent_needed),
                         json::field("sends", &T::sends));
}

// The nested `status` is described by the AiMemoryStatus table above, so its fields are not
// repeated here.
constexpr auto json_record(std::type_identity<AiMemoryBuilt>) {
  using T = AiMemoryBuilt;
  return json::record<T>("AiMemoryBuilt", json::field("built", &T::built), json::field("fresh", &T::fresh),
                         json::field("failed", &T::failed), json::field("stopped", &T::stopped),
                         json::field("cancelled", &T::cancelled), json::field("input_tokens", &T::input_tokens),
                         json::field("output_tokens", &T::output_tokens),
                         json::field("cached_tokens", &T::cached_tokens), json::field("status", &T::status));
}

}  // namespace zazuv::ai
