/*
 * Collects named byte strings and packs them into one ZIP archive held in memory. add only queues
 * an entry; finish hands the queue to libzip, closes the archive into a memory source and reads
 * that source back. Each early return in finish releases what libzip still holds.
 */
#include "core/export/zip_writer.hpp"

#include <zip.h>

#include <cstdio>

namespace zazuv::export_ {

void ZipWriter::add(std::string name, std::string bytes, bool stored) {
  entries_.push_back({std::move(name), std::move(bytes), stored});
}

std::expected<std::string, std::string> ZipWriter::finish() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (src == nullptr) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(msg);
  }
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return std::unexpected(msg);
  }
  zip_error_fini(&error);
  // The archive owns one reference to the source and gives it up on close or discard. This second
  // one keeps the bytes readable afterwards, and every later path must free it.
  zip_source_keep(src);
  // Taking the message by value copies it before zip_discard frees the archive that owns the
  // string.
  auto fail_with = [&](std::string msg) -> std::expected<std::string, std::string> {
    zip_discard(za);
    zip_source_free(src);
    return std::unexpected(std::move(msg));
  };
  for (const Entry& e : entries_) {
    // The last argument 0 leaves the bytes with entries_: libzip reads them as late as zip_close,
    // so they must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    if (data == nullptr) return fail_with(zip_strerror(za));
    zip_int64_t index = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // zip_file_add takes over the data source only on success.
      zip_source_free(data);
      return fail_with(zip_strerror(za));
    }
    auto i = static_cast<zip_uint64_t>(index);
    // A fixed time keeps two compiles of the same book byte for byte equal.
    zip_file_set_mtime(za, i, 315532800 + 86400, 0);
    if (zip_set_file_compression(za, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
      return fail_with(zip_strerror(za));
  }
  // A failed close leaves the archive open, hence the discard.
  if (zip_close(za) != 0) {
    std::string msg = zip_strerror(za);
    zip_discard(za);
    zip_source_free(src);
    return std::unexpected(msg);
  }
  std::string out;
  if (zip_source_open(src) != 0) {
    zip_source_free(src);
    return std::unexpected("the archive cannot be read back");
  }
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    zip_int64_t got = zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    if (got != size) {
      zip_source_close(src);
      zip_source_free(src);
      return std::unexpected("the archive cannot be read back");
    }
  }
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace zazuv::export_
