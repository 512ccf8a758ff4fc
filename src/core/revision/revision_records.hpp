/*
 * Plain records for the answers about revision rounds and marks, each with defaulted equality and
 * a JSON description. The status record is nested in the answer that ends a revision, so both
 * carry rounds in the same shape. The overloads at the end pair JSON names with member pointers.
 */
#pragma once
// What the revision commands answer.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

struct RevisionRound {
  std::uint32_t n = 0;
  std::string started;  // the round record's time text, trimmed
  // Taken from the round's record, where the start wrote the number of baselines; the files in the
  // folder are not counted again.
  std::uint32_t docs = 0;
  bool operator==(const RevisionRound&) const = default;
};

struct RevisionStatus {
  std::vector<RevisionRound> rounds;  // ascending by n
  std::optional<std::uint32_t> current;  // the last round's n
  bool operator==(const RevisionStatus&) const = default;
};

// A range of the document's current text in UTF-16 code units.
struct RevisionMark {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint32_t round = 0;
  bool operator==(const RevisionMark&) const = default;
};

struct RevisionMarks {
  std::string id;
  std::vector<std::uint32_t> rounds;
  std::vector<RevisionMark> marks;
  bool operator==(const RevisionMarks&) const = default;
};

struct RevisionEnded {
  // Empty when there was no round to end, and also when no history was open.
  std::optional<Version> checkpoint;
  RevisionStatus status;
  bool operator==(const RevisionEnded&) const = default;
};

// The empty tag selects the overload by type without building a record. Argument-dependent lookup
// finds it through the template argument, so it must stay in the namespace of RevisionRound.
constexpr auto json_record(std::type_identity<RevisionRound>) {
  return json::record<RevisionRound>("RevisionRound", json::field("n", &RevisionRound::n),
                                     json::field("started", &RevisionRound::started),
                                     json::field("docs", &RevisionRound::docs));
}
constexpr auto json_record(std::type_identity<RevisionStatus>) {
  return json::record<RevisionStatus>("RevisionStatus", json::field("rounds", &RevisionStatus::rounds),
                                      json::field("current", &RevisionStatus::current));
}
constexpr auto json_record(std::type_identity<RevisionMark>) {
  return json::record<RevisionMark>("RevisionMark", json::field("from", &RevisionMark::from),
                                    json::field("to", &RevisionMark::to),
                                    json::field("round", &RevisionMark::round));
}
constexpr auto json_record(std::type_identity<RevisionMarks>) {
  return json::record<RevisionMarks>("RevisionMarks", json::field("id", &RevisionMarks::id),
                                     json::field("rounds", &RevisionMarks::rounds),
                                     json::field("marks", &RevisionMarks::marks));
}
constexpr auto json_record(std::type_identity<RevisionEnded>) {
  return json::record<RevisionEnded>("RevisionEnded", json::field("checkpoint", &RevisionEnded::checkpoint),
                                     json::field("status", &RevisionEnded::status));
}

}  // namespace zazuv
