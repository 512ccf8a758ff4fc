#pragma once
// The result of comparing two texts, shared by the history, the revision
// rounds and the conflict views.

#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

// The unit of a comparison, read from the `granularity` argument.
enum class DiffGranularity { word, char_ };

constexpr auto json_enum(std::type_identity<DiffGranularity>) {
  return json::enumeration<DiffGranularity>("DiffGranularity", "word", "char");
}

enum class DiffOpKind { equal, insert, delete_ };

constexpr auto json_enum(std::type_identity<DiffOpKind>) {
  return json::enumeration<DiffOpKind>("DiffOpKind", "equal", "insert", "delete");
}

// One run: common to both texts, only in the new one, or only in the old one.
struct DiffOp {
  DiffOpKind kind = DiffOpKind::equal;
  std::string text;
  bool operator==(const DiffOp&) const = default;
};

constexpr auto json_record(std::type_identity<DiffOp>) {
  return json::record<DiffOp>("DiffOp", json::field("kind", &DiffOp::kind), json::field("text", &DiffOp::text));
}

struct Diff {
  // In text order: the equal and delete runs give the old text, the equal
  // and insert runs the new one.
  std::vector<DiffOp> ops;
  Counts inserted;  // of all insert runs together
  Counts deleted;   // of all delete runs together
  bool operator==(const Diff&) const = default;
};

constexpr auto json_record(std::type_identity<Diff>) {
  return json::record<Diff>("Diff", json::field("ops", &Diff::ops), json::field("inserted", &Diff::inserted),
                            json::field("deleted", &Diff::deleted));
}

}  // namespace zazuv
