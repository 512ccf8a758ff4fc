#pragma once
// Changing the bodies of several documents as one step of the history: every
// document checked against the hash its change was computed from before any
// is written, a checkpoint before, one version after.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv::project {

struct PlannedWrite {
  std::string id;
  std::string expected_hash;  // the content hash of the body the change was made from
  std::string body;
};

// The version to commit after the writes: its kind text and title.
struct CommitRequest {
  std::string kind;
  std::string title;
};

struct BatchOutcome {
  std::vector<DocChange> changes;  // in planned order; unchanged bodies add none
  std::optional<Version> checkpoint;
  std::optional<Version> committed;
};

struct SingleOutcome {
  std::optional<DocChange> change;
  std::optional<Version> checkpoint;
  std::optional<Version> committed;
};

inline constexpr std::string_view kAiVersionKind = "ai";

// Nothing is written when any document changed on disk (Conflict with its
// id) or is missing. A failure while writing keeps what was written before
// it and commits nothing.
Result<BatchOutcome> apply_doc_writes(ProjectHandle& handle, const std::vector<PlannedWrite>& writes,
                                      const std::optional<CommitRequest>& commit);
Result<SingleOutcome> apply_doc_write(ProjectHandle& handle, const PlannedWrite& write,
                                      const std::optional<CommitRequest>& commit);
// The AI assistant's resolved edit: committed as an "ai" version only when
// it was accepted.
Result<SingleOutcome> ai_resolve(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                 std::string_view body, bool accepted, std::string_view title);

}  // namespace zazuv::project
