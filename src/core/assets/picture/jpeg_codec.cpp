// JPEG through libjpeg(-turbo): the header is read alone for the probe and
// the budget; errors jump back out of the library, warnings are collected
// so that a picture cut short is not taken as whole.
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

struct JpegErrorState {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool cut_short = false;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_jump(j_common_ptr c) {
  auto* state = reinterpret_cast<JpegErrorState*>(c->err);
  (*c->err->format_message)(c, state->message);
  std::longjmp(state->jump, 1);
}

void jpeg_message_note(j_common_ptr c, int level) {
  auto* state = reinterpret_cast<JpegErrorState*>(c->err);
  // Level -1 is a warning; the data ending early is the one that matters.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) state->cut_short = true;
}

void jpeg_error_setup(jpeg_decompress_struct& cinfo, JpegErrorState& state) {
  cinfo.err = jpeg_std_error(&state.mgr);
  state.mgr.error_exit = jpeg_error_jump;
  state.mgr.emit_message = jpeg_message_note;
  state.message[0] = '\0';
}

bool jpeg_header(jpeg_decompress_struct& cinfo, std::string_view bytes) {
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
}

bool has_jpeg_signature(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[2]) == 0xFF;
}

// Pixels for one decoding, filled while the library runs; kept outside the
// jump's reach.
struct JpegTarget {
  Pixels px;
  std::vector<std::uint8_t> row;
};

bool jpeg_decode_into(std::string_view bytes, JpegTarget& t) {
  jpeg_decompress_struct cinfo;
  JpegErrorState state;
  jpeg_error_setup(cinfo, state);
  jpeg_create_decompress(&cinfo);
  if (setjmp(state.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (!jpeg_header(cinfo, bytes) || !within_decode_budget(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width;
  const std::uint32_t h = cinfo.output_height;
  const int comps = cinfo.output_components;
  t.px.width = w;
  t.px.height = h;
  t.px.channels = 3;
  t.px.data.resize(static_cast<std::size_t>(w) * h * 3);
  t.row.resize(static_cast<std::size_t>(w) * comps);
  // Adobe writes CMYK inverted; libjpeg hands it over as stored.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h) {
    const std::uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {t.row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    std::uint8_t* out = t.px.data.data() + static_cast<std::size_t>(y) * w * 3;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* in = t.row.data() + static_cast<std::size_t>(x) * comps;
      if (!cmyk) {
        out[x * 3] = in[0];
        out[x * 3 + 1] = in[1];
        out[x * 3 + 2] = in[2];
        continue;
      }
      int c = in[0], m = in[1], yy = in[2], k = in[3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      out[x * 3] = static_cast<std::uint8_t>(c * k / 255);
      out[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      out[x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
    }
  }
  const bool whole = cinfo.output_scanline == h;
  if (whole) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return whole && !state.cut_short;
}

struct JpegSink {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~JpegSink() { std::free(buffer); }
};

bool jpeg_encode_into(const Pixels& pixels, int quality, JpegSink& sink, char* message) {
  jpeg_compress_struct cinfo;
  JpegErrorState state;
  cinfo.err = jpeg_std_error(&state.mgr);
  state.mgr.error_exit = jpeg_error_jump;
  state.mgr.emit_message = jpeg_message_note;
  jpeg_create_compress(&cinfo);
  if (setjmp(state.jump) != 0) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", state.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_mem_dest(&cinfo, &sink.buffer, &sink.size);
  cinfo.image_width = pixels.width;
  cinfo.image_height = pixels.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(pixels.data.data() + cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::optional<ImageProbe> probe_jpeg(std::string_view bytes) {
  if (!has_jpeg_signature(bytes)) return std::nullopt;
  jpeg_decompress_struct cinfo;
  JpegErrorState state;
  jpeg_error_setup(cinfo, state);
  jpeg_create_decompress(&cinfo);
  if (setjmp(state.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  const bool ok = jpeg_header(cinfo, bytes);
  const ImageProbe probe{ImageFormat::jpeg, cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return probe;
}

std::optional<Pixels> decode_jpeg(std::string_view bytes) {
  if (!has_jpeg_signature(bytes)) return std::nullopt;
  JpegTarget t;
  if (!jpeg_decode_into(bytes, t)) return std::nullopt;
  return std::move(t.px);
}

std::expected<std::string, std::string> encode_jpeg(const Pixels& pixels, int quality) {
  if (pixels.channels != 3) return std::unexpected(std::string("JPEG takes RGB pixels only"));
  JpegSink sink;
  char message[JMSG_LENGTH_MAX] = {0};
  if (!jpeg_encode_into(pixels, quality, sink, message)) return std::unexpected(std::string(message));
  return std::string(reinterpret_cast<const char*>(sink.buffer), sink.size);
}

}  // namespace zazuv::assets::codec
