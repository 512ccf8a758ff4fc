#pragma once
// Revision rounds: a numbered baseline copy of every manuscript document in
// `.zazuv/revisions/r<N>`, started and ended by the writer. Every function
// here that takes the handle locks the store itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/diff/diff_records.hpp"
#include "core/revision/revision_records.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectFiles;
}  // namespace zazuv

namespace zazuv::revision {

inline constexpr std::string_view kRevisionsFolder = ".zazuv/revisions";

// ".zazuv/revisions/r<N>".
std::string round_folder_path(std::uint32_t n);
// The number of a round folder name: "r" and decimal digits without a
// leading zero that fit 32 bits.
std::optional<std::uint32_t> round_number_of(std::string_view name);
// True for a name a baseline copy may have: a valid id and ".md", not a
// conflict copy, not hidden, not a temporary file.
bool is_baseline_name(std::string_view name);

// Every valid round, ascending; no revisions folder gives no rounds. A round
// folder whose record is missing, does not parse, names another round or
// has a blank start time is left out; a read failure fails the listing.
Result<RevisionStatus> read_status(const ProjectFiles& files);

Result<RevisionStatus> status(ProjectHandle& handle);
Result<RevisionStatus> start_round(ProjectHandle& handle);
Result<RevisionEnded> end_revision(ProjectHandle& handle);
// The baseline of the document in the round against its saved file.
Result<Diff> compare_with_round(ProjectHandle& handle, std::string_view id, std::uint32_t round,
                                DiffGranularity granularity);

// Removes a file, a link or a folder with everything below it (nothing to do
// when it is gone). Only paths below ".zazuv/revisions/" without a ".."
// segment are accepted.
Result<void> remove_tree(ProjectFiles& files, std::string_view rel);

}  // namespace zazuv::revision
