/*
 * Reads one ZIP member through libzip straight from the caller's buffer, which must stay valid for
 * the whole call. The source, archive and open member are acquired in that order, and the two
 * deleters release member before archive on each return. The declared size is checked first, then
 * the bytes actually unpacked are bounded too.
 */
#include "core/pack_zip/pack_zip.hpp"

#include <zip.h>

#include <memory>

namespace zazuv::pack_zip {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::expected<std::string, MemberError> read_member(std::string_view archive, std::string_view name,
                                                    std::uint64_t cap) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (src == nullptr) {
    zip_error_fini(&error);
    return std::unexpected(MemberError::open);
  }
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!za) {
    // The archive takes over the source only when opening succeeds; after a failure it still
    // belongs to this function.
    zip_source_free(src);
    return std::unexpected(MemberError::open);
  }
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(za.get(), wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::unexpected(MemberError::missing);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
    return std::unexpected(MemberError::read);
  if (st.size > cap) return std::unexpected(MemberError::too_large);
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0));
  if (!f) return std::unexpected(MemberError::read);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.size));
  // One byte past the cap is enough to expose a false size: with a cap of 10, reading ends at 11
  // bytes.
  const std::uint64_t most = cap + 1;
  char block[65536];
  while (out.size() < most) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof block, most - out.size());
    const zip_int64_t n = zip_fread(f.get(), block, want);
    if (n < 0) return std::unexpected(MemberError::read);
    if (n == 0) break;
    out.append(block, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zazuv::pack_zip
