/*
 * Sorts an offered file into bytes to keep, text or a refusal, using the size, then the extension,
 * then the content.
 */
#include "core/research/file_class.hpp"

#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {

FileClass classify_file(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) return FileRefused{SkipReason::empty};
  if (bytes.size() > kMaxResearchBytes) return FileRefused{SkipReason::too_large};
  const std::string ext = lower_extension(name);
  if (ext == "pdf") {
    if (bytes.starts_with("%PDF-")) return FileBytes{ext};
    return FileRefused{SkipReason::unreadable};
  }
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp") {
    // The signature found isn't compared with the extension, so ext stays what the name says.
    if (naming::sniff_image(bytes)) return FileBytes{ext};
    return FileRefused{SkipReason::unreadable};
  }
  if (ext == "md" || ext == "markdown" || ext == "txt") {
    std::string_view text = bytes;
    // Dropped before the UTF-8 check. A file of just this mark gives an empty text, not a refusal.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!unicode::is_valid_utf8(text)) return FileRefused{SkipReason::unreadable};
    return FileText{std::string(text)};
  }
  return FileRefused{SkipReason::unsupported};
}

}  // namespace zazuv::research
