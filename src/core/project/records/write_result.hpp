#pragma once
// What a document write answers: written, busy or in conflict.
//
// Every hash here is the content hash of a document's body only (BLAKE3 of
// the text after the front matter, 64 lower-case hexadecimal digits), the
// same hash `DocRead.hash` and a write's `baseHash` carry.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/record.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

struct SyncSaveStamp {
  std::string instance;  // the open project's instance
  std::uint64_t generation = 0;
  bool operator==(const SyncSaveStamp&) const = default;
};

constexpr auto json_record(std::type_identity<SyncSaveStamp>) {
  return json::record<SyncSaveStamp>("SyncSaveStamp", json::field("instance", &SyncSaveStamp::instance),
                                     json::field("generation", &SyncSaveStamp::generation));
}

struct WriteResult {
  // The text was written: the hash of the new body and its counts.
  struct Written {
    std::string hash;
    Counts counts;
    std::optional<SyncSaveStamp> sync_save;
    bool operator==(const Written&) const = default;
  };
  // The file is held by another program; nothing was written.
  struct Busy {
    bool operator==(const Busy&) const = default;
  };
  // The body on disk changed since `baseHash`: the hash of the body now on
  // disk, and the project-relative path the submitted text was saved to.
  struct Conflict {
    std::string theirs_hash;
    std::string saved_to;
    bool operator==(const Conflict&) const = default;
  };

  std::variant<Written, Busy, Conflict> value;
  bool operator==(const WriteResult&) const = default;
};

constexpr auto json_record(std::type_identity<WriteResult::Written>) {
  using W = WriteResult::Written;
  return json::record<W>("WriteResult::Written", json::field("hash", &W::hash), json::field("counts", &W::counts),
                         json::field("sync_save", &W::sync_save).omit_absent());
}
constexpr auto json_record(std::type_identity<WriteResult::Busy>) {
  return json::record<WriteResult::Busy>("WriteResult::Busy");
}
constexpr auto json_record(std::type_identity<WriteResult::Conflict>) {
  using C = WriteResult::Conflict;
  return json::record<C>("WriteResult::Conflict", json::field("theirs_hash", &C::theirs_hash),
                         json::field("saved_to", &C::saved_to));
}
constexpr auto json_tagged(std::type_identity<WriteResult>) {
  return json::tagged<WriteResult>("WriteResult", &WriteResult::value, "written", "busy", "conflict");
}

}  // namespace zazuv
