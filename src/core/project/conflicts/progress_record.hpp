#pragma once
// The record of one conflict resolution in progress, kept in
// ".zazuv/conflicts" so that a resolution stopped half-way can be resumed,
// and the resolution it carries out.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/record.hpp"
#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

// Which text a conflict's target keeps.
struct Resolution {
  struct Mine {
    bool operator==(const Mine&) const = default;
  };
  struct Theirs {
    bool operator==(const Theirs&) const = default;
  };
  struct Merged {
    std::string text;
    bool operator==(const Merged&) const = default;
  };
  std::variant<Mine, Theirs, Merged> value;
  bool operator==(const Resolution&) const = default;
};

constexpr auto json_record(std::type_identity<Resolution::Mine>) {
  return json::record<Resolution::Mine>("Resolution::Mine");
}
constexpr auto json_record(std::type_identity<Resolution::Theirs>) {
  return json::record<Resolution::Theirs>("Resolution::Theirs");
}
constexpr auto json_record(std::type_identity<Resolution::Merged>) {
  return json::record<Resolution::Merged>("Resolution::Merged", json::field("text", &Resolution::Merged::text));
}
constexpr auto json_tagged(std::type_identity<Resolution>) {
  return json::tagged<Resolution>("Resolution", &Resolution::value, "mine", "theirs", "merged");
}

// How far a resolution has come: recorded, put in place, committed.
enum class ResolvePhase : std::uint8_t { Prepared, Applied, HistoryDone };

constexpr auto json_enum(std::type_identity<ResolvePhase>) {
  return json::enumeration<ResolvePhase>("ResolvePhase", "Prepared", "Applied", "HistoryDone");
}

struct Progress {
  ConflictInfo info;
  Resolution resolution;
  std::string request_revision;
  std::string base;
  std::optional<std::string> after;  // content hash of the text written; none when nothing is
  std::optional<DocChange> written_doc;
  std::string saved;
  ResolvePhase phase = ResolvePhase::Prepared;
  std::optional<Version> version;
  bool operator==(const Progress&) const = default;
};

// `after` and `version` are written as null when absent, `written_doc` is
// left out; the array form always holds all nine values.
constexpr auto json_record(std::type_identity<Progress>) {
  return json::record<Progress>("Progress", json::field("info", &Progress::info),
                                json::field("resolution", &Progress::resolution),
                                json::field("request_revision", &Progress::request_revision),
                                json::field("base", &Progress::base), json::field("after", &Progress::after),
                                json::field("written_doc", &Progress::written_doc).omit_absent(),
                                json::field("saved", &Progress::saved), json::field("phase", &Progress::phase),
                                json::field("version", &Progress::version));
}

// A conflict folder entry that describes one folder child.
struct Child {
  std::string path;
  std::optional<std::string> id;
  std::optional<std::string> title;
  bool operator==(const Child&) const = default;
};

constexpr auto json_record(std::type_identity<Child>) {
  return json::record<Child>("Child", json::field("path", &Child::path), json::field("id", &Child::id),
                             json::field("title", &Child::title));
}

}  // namespace zazuv
