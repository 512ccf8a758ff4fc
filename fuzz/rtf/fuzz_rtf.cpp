// Arbitrary bytes through the RTF reader with a picture sink that answers
// every picture; the Markdown must be well-formed UTF-8 and every warning
// one of the kinds the reader gives. Nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.hpp"
#include "core/import/rtf/rtf_reader.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rtf::CommentTable comments;
  comments["A"] = {std::string(bytes.substr(0, bytes.size() / 2)), size % 2 == 0};
  rtf::PictureSink sink = [](const rtf::RtfPictureRef&) -> std::optional<std::string> { return "![](p)"; };
  rtf::RtfOutput out = rtf::read_rtf(bytes, comments, sink);
  if (!unicode::is_valid_utf8(out.markdown)) std::abort();
  for (const auto& w : out.warnings) {
    if (w.kind != ImportIssueKind::malformed && w.kind != ImportIssueKind::encoding &&
        w.kind != ImportIssueKind::image_unsupported)
      std::abort();
  }
  return 0;
}
