#pragma once
// Which passages of a document were written during which revision round:
// the current text against each round's baseline, paragraph by paragraph,
// and character by character only inside the paragraphs that changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "core/revision/revision_records.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::revision {

// Where text was taken out while preparing: `prepared` is the offset in the
// prepared text, `source` the offset in the original just after the removed
// text.
struct Cut {
  std::size_t prepared = 0;
  std::size_t source = 0;
  bool operator==(const Cut&) const = default;
};

// A byte range [start, end) of the prepared text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

struct PreparedText {
  std::string text;              // comments removed, highlight markers removed
  std::vector<Span> paragraphs;  // runs of non-blank lines, line breaks left out
  std::vector<Cut> cuts;         // ascending
};

// A baseline as the marks use it, shared between rounds' computations.
struct PreparedBaseline {
  PreparedText text;
  std::unordered_set<std::string> trimmed;  // every paragraph, trimmed
};
using BaselinePtr = std::shared_ptr<const PreparedBaseline>;

PreparedText prepare_text(std::string_view text);
BaselinePtr prepare_baseline(std::string_view text);

// One round and its baseline of the document; null when the round kept no
// copy of it (the document did not exist yet), which counts as empty.
struct RoundBaseline {
  std::uint32_t round = 0;
  BaselinePtr baseline;
};

// The marks of `body` against the rounds, ascending by round: each passage
// carries the latest round in which it was not in the baseline. Offsets in
// UTF-16 code units of `body`, in text order.
std::vector<RevisionMark> compute_marks(std::string_view body, const std::vector<RoundBaseline>& rounds);

// The marks of a document's current editor text against every round.
Result<RevisionMarks> marks_of_doc(ProjectHandle& handle, std::string_view id, std::string_view body);

}  // namespace zazuv::revision
