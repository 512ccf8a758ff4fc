// PNG: read through libpng's simplified interface (header first, then the
// pixels), written through the full interface for its compression settings.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/assets/picture/codecs.hpp"

namespace zazuv::assets::codec {
namespace {

// Frees what libpng allocated for the read on each way out, including a failed begin. The version
// has to be set before begin, because libpng refuses an image struct without it.
struct PngReadGuard {
  png_image image{};
  PngReadGuard() { image.version = PNG_IMAGE_VERSION; }
  ~PngReadGuard() { png_image_free(&image); }
  bool begin(std::string_view bytes) {
    return png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
  }
};

struct PngWriteState {
  std::string out;
  std::string error;
};

// libpng hands over the encoded file in pieces of varying size; they are appended in order to the
// string that png_set_write_fn registered.
void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out.append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

// libpng requires that an error handler does not return. The text is copied into the state first,
// so that encode_png can still read it after the jump.
void png_error_jump(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  state->error = message != nullptr ? message : "PNG encoding failed";
  std::longjmp(png_jmpbuf(png), 1);
}

void png_warning_ignore(png_structp, png_const_charp) {}

}  // namespace

// Reads the header only, so the size is returned unchecked against the decoding budget.
std::optional<ImageProbe> probe_png(std::string_view bytes) {
  PngReadGuard r;
  if (!r.begin(bytes)) return std::nullopt;
  return ImageProbe{ImageFormat::png, r.image.width, r.image.height};
}

std::optional<Pixels> decode_png(std::string_view bytes) {
  PngReadGuard r;
  // The budget is checked before the buffer is sized from the header's dimensions.
  if (!r.begin(bytes) || !within_decode_budget(r.image.width, r.image.height)) return std::nullopt;
  Pixels px;
  const bool alpha = (r.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // The output format must be set before PNG_IMAGE_SIZE, which computes from it: 100 x 50 pixels
  // take 20,000 bytes as RGBA and 15,000 as RGB. Palette, grey and 16-bit files are converted to
  // these 8-bit layouts too.
  r.image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  px.width = r.image.width;
  px.height = r.image.height;
  px.channels = alpha ? 4 : 3;
  px.data.resize(PNG_IMAGE_SIZE(r.image));
  // A row stride of 0 means tightly packed rows, the layout encode_png expects. No background
  // colour is needed, since alpha is kept wherever the file has it.
  if (png_image_finish_read(&r.image, nullptr, px.data.data(), 0, nullptr) == 0) return std::nullopt;
  return px;
}

std::expected<std::string, std::string> encode_png(const Pixels& pixels) {
  PngWriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_jump, png_warning_ignore);
  if (png == nullptr) return std::unexpected(std::string("PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("PNG encoder could not start"));
  }
  // Nothing with a destructor is made between here and the last libpng
  // call, so the jump back on an error skips no clean-up.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(std::move(state.error));
  }
  png_set_write_fn(png, &state, png_write_bytes, png_flush_nothing);
  // Level 1 is zlib's fastest, trading file size for speed; with all filters allowed, libpng picks
  // one for each row.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8,
               pixels.has_alpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Rows have no padding: at 1000 RGBA pixels wide the stride is 4000 bytes, and row 3 starts at
  // byte 12,000.
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * pixels.channels;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels.data.data() + y * stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(state.out);
}

}  // namespace zazuv::assets::codec
