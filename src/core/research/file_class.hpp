#pragma once
// What an offered research file is: bytes kept as they are, a text note,
// or refused with its reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zazuv::research {

enum class SkipReason : std::uint8_t { unsupported, too_large, empty, not_found, folder, unreadable };

struct FileBytes {
  std::string ext;  // lower-cased
};
struct FileText {
  std::string text;  // valid UTF-8, without a byte-order mark
};
struct FileRefused {
  SkipReason reason = SkipReason::unsupported;
};
using FileClass = std::variant<FileBytes, FileText, FileRefused>;

// Offered research files are taken up to 100 MiB.
inline constexpr std::uint64_t kMaxResearchBytes = 104'857'600;

// Empty and oversized files first, then by extension: PDF files and
// pictures must carry their signature, notes must be UTF-8, anything else
// is unsupported.
FileClass classify_file(std::string_view name, std::string_view bytes);

}  // namespace zazuv::research
