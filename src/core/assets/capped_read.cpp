/*
 * Reads a picture file whole under a byte cap, keeping a failed read apart from an oversized file,
 * and builds the marked link an import writes.
 */
#include "core/assets/capped_read.hpp"

namespace zazuv::assets {

Result<std::optional<std::string>> read_file_capped(const FileAccess& fs, const std::filesystem::path& path,
                                                    std::uint64_t limit) {
  auto bytes = fs.read_regular(path, limit);
  if (!bytes) return fail(error::io_at_path(path.string(), std::move(bytes).error()));
  // Too large is an empty optional, not an error, so callers have two layers to test.
  if (bytes->size() > limit) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

std::string placeholder_image_link(std::string_view alt, std::string_view staged_name) {
  std::string out = "![";
  out += alt;
  out += "](\xEE\x80\x80zazuv-asset:";
  out += staged_name;
  out += "\xEE\x80\x81)";
  return out;
}

}  // namespace zazuv::assets
