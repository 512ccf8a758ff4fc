/*
 * Compresses whole bodies in memory. gzip and deflate share one zlib routine and differ only in
 * its window argument, while brotli uses the one-shot encoder. Each path allocates the worst-case
 * size, shrinks the string to what was written, and throws std::runtime_error when the encoder
 * fails.
 */
#include "support/net/codings.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace zazuv::testing::net {
namespace {

// window_bits 15 + 16 writes the gzip wrapper, 15 the zlib one.
std::string zlib_compress(std::string_view bytes, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // deflateBound sized the output for the worst case, so one Z_FINISH call can end the stream. Its
  // result is checked only after deflateEnd, so that the throw leaks no zlib state.
  const int rc = ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string gzip(std::string_view bytes) { return zlib_compress(bytes, 15 + 16); }

std::string deflate(std::string_view bytes) { return zlib_compress(bytes, 15); }

std::string brotli(std::string_view bytes) {
  // `size` goes in as the buffer's capacity and comes back as the length written.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE)
    throw std::runtime_error("BrotliEncoderCompress");
  out.resize(size);
  return out;
}

}  // namespace zazuv::testing::net
