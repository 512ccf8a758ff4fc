/*
 * Builds the archive in a growable libzip buffer source, closes it so that libzip writes it out,
 * then reads the finished bytes back into a string.
 */
#pragma once
// ZIP archives made in memory for tests, with libzip.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zazuv::testing {

// An archive of (name, bytes) members, deflated.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (src == nullptr) throw std::runtime_error("zip source");
  // The archive takes over one reference and zip_close drops it; this extra one keeps the buffer
  // readable afterwards.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip open");
  for (const auto& [name, bytes] : members) {
    // The final 0 leaves ownership with members, whose bytes must stay alive until zip_close reads
    // and compresses them.
    zip_source_t* m = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    // Without ZIP_FL_OVERWRITE, a repeated name fails here and throws.
    if (m == nullptr || zip_file_add(za, name.c_str(), m, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add");
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    // The offset at the end is the archive's size.
    auto size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

}  // namespace zazuv::testing
