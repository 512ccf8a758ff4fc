// Two texts from one input, split at its first NUL: every comparison, at
// either granularity, must give both texts back from its operations, and
// every token list must join back to its text. Bytes that are not UTF-8
// are allowed: documents come from elsewhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diff/diff.hpp"

namespace {

std::string side(const std::vector<zazuv::DiffOp>& ops, zazuv::DiffOpKind skipped) {
  std::string out;
  for (const auto& op : ops) {
    if (op.kind != skipped) out += op.text;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // the engine is quadratic in the worst case
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view old_text = input.substr(0, cut);
  const std::string_view new_text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  for (const auto g : {zazuv::DiffGranularity::word, zazuv::DiffGranularity::char_}) {
    std::string joined;
    for (const auto t : zazuv::diff::tokenize(old_text, g)) {
      if (t.empty()) std::abort();
      joined += t;
    }
    if (joined != old_text) std::abort();
    const auto ops = zazuv::diff::diff_ops(old_text, new_text, g);
    if (side(ops, zazuv::DiffOpKind::insert) != old_text) std::abort();
    if (side(ops, zazuv::DiffOpKind::delete_) != new_text) std::abort();
  }
  return 0;
}
