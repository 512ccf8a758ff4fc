// JPEG through libjpeg(-turbo): the header is read alone for the probe and
// the budget; errors jump back out of the library, warnings are collected
// so that a picture cut short is not taken as whole.
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <functional>
#include <memory>
#include <vector>

#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/fit.hpp"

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

// Where decoded rows go: `begin` learns the size before the first row (and
// stops the decoding by answering false),
// `row` gives the place for RGB row y and `done` is told once it is there.
// Kept outside the jump's reach.
struct JpegRows {
  std::function<bool(std::uint32_t, std::uint32_t)> begin;
  std::function<std::uint8_t*(std::uint32_t)> row;
  std::function<void(std::uint32_t)> done;
  std::vector<std::uint8_t> scratch;
};

// Decodes at scale_num/8 (8 being the whole picture), as RGB rows.
bool jpeg_decode_rows(std::string_view bytes, unsigned scale_num, JpegRows& t) {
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
  cinfo.scale_num = scale_num;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width;
  const std::uint32_t h = cinfo.output_height;
  const int comps = cinfo.output_components;
  if (!t.begin(w, h)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  t.scratch.resize(static_cast<std::size_t>(w) * comps);
  // Adobe writes CMYK inverted; libjpeg hands it over as stored.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h) {
    const std::uint32_t y = cinfo.output_scanline;
    std::uint8_t* out = t.row(y);
    JSAMPROW rows[1] = {cmyk ? t.scratch.data() : out};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    for (std::uint32_t x = 0; cmyk && x < w; ++x) {
      const std::uint8_t* in = t.scratch.data() + static_cast<std::size_t>(x) * comps;
      int c = in[0], m = in[1], yy = in[2], k = in[3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      out[x * 3] = static_cast<std::uint8_t>(c * k / 255);
      out[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      out[x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
    }
    t.done(y);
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

// A JPEG made of RGB rows that `row` hands over one at a time, from the
// top; a null row ends the encoding unfinished.
bool jpeg_encode_rows(std::uint32_t width, std::uint32_t height, int quality,
                      const std::function<const std::uint8_t*(std::uint32_t)>& row, JpegSink& sink, char* message) {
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
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* r = row(cinfo.next_scanline);
    if (r == nullptr) {
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(r)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool jpeg_encode_into(const Pixels& pixels, int quality, JpegSink& sink, char* message) {
  const std::size_t stride = static_cast<std::size_t>(pixels.width) * 3;
  return jpeg_encode_rows(
      pixels.width, pixels.height, quality,
      [&](std::uint32_t y) { return pixels.data.data() + y * stride; }, sink, message);
}

// The three stages of fit_jpeg and what each has done so far.
struct FitPipe {
  std::mutex mu;
  std::condition_variable cv;
  std::uint32_t in_width = 0, in_height = 0;
  // Decoded rows wait in a ring that stays in the processor's cache: row r
  // in slot r % kRing, until every scaler has taken it.
  static constexpr std::uint32_t kRing = 64;
  std::vector<std::uint8_t> in;
  std::unique_ptr<std::uint8_t[]> out;  // scaled rows, the whole picture
  std::uint32_t decoded = 0;            // rows decoded
  static constexpr int kBands = 2;      // scaling threads, each for a band of columns
  std::uint32_t taken[kBands] = {};     // rows taken from the ring, by band
  std::uint32_t scaled[kBands] = {};    // rows of `out` filled, by band
  bool decoding = true;               // false once the decoder stopped, whole or not
  int scaling = kBands;               // scaling threads still at work
};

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
  Pixels px;
  JpegRows t;
  t.begin = [&](std::uint32_t w, std::uint32_t h) {
    px.width = w;
    px.height = h;
    px.channels = 3;
    px.data.resize(static_cast<std::size_t>(w) * h * 3);
    return true;
  };
  t.row = [&](std::uint32_t y) { return px.data.data() + static_cast<std::size_t>(y) * px.width * 3; };
  t.done = [](std::uint32_t) {};
  if (!jpeg_decode_rows(bytes, 8, t)) return std::nullopt;
  return px;
}

std::expected<std::string, std::string> encode_jpeg(const Pixels& pixels, int quality) {
  if (pixels.channels != 3) return std::unexpected(std::string("JPEG takes RGB pixels only"));
  JpegSink sink;
  char message[JMSG_LENGTH_MAX] = {0};
  if (!jpeg_encode_into(pixels, quality, sink, message)) return std::unexpected(std::string(message));
  return std::string(reinterpret_cast<const char*>(sink.buffer), sink.size);
}

}  // namespace zazuv::assets::codec

namespace zazuv::assets::codec {

unsigned jpeg_cover_scale(std::uint32_t width, std::uint32_t height, FitSize size) {
  auto scaled = [](std::uint32_t side, unsigned num) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(side) * num + 7) / 8);
  };
  for (unsigned num : {1u, 2u, 4u})
    if (scaled(width, num) >= size.width && scaled(height, num) >= size.height) return num;
  return 8;
}

std::expected<FittedJpeg, FitFailure> fit_jpeg(std::string_view bytes, FitSize size, int quality) {
  const auto probe = probe_jpeg(bytes);
  if (!probe || size.width == 0 || size.height == 0) return std::unexpected(FitFailure{true, {}});
  FitPipe pipe;
  const std::size_t out_stride = static_cast<std::size_t>(size.width) * 3;
  pipe.out.reset(new std::uint8_t[out_stride * size.height]);

  // Scaling (a few threads, each for a band of the columns) and encoding run on
  // threads of their own while the rows are decoded here: the stages
  // overlap, row by row.
  constexpr int kBands = FitPipe::kBands;
  std::uint32_t bands[kBands + 1];
  for (int b = 0; b <= kBands; ++b) bands[b] = static_cast<std::uint32_t>(std::uint64_t{size.width} * b / kBands);
  std::thread scalers[kBands];
  auto scale = [&](int band) {
    const std::uint32_t x0 = bands[band], x1 = bands[band + 1];
    RowScaler scaler_rows(pipe.in_width, pipe.in_height, size, 3, x0, x1);
    const std::size_t in_stride = static_cast<std::size_t>(pipe.in_width) * 3;
    const std::size_t band_bytes = static_cast<std::size_t>(x1 - x0) * 3;
    for (std::uint32_t r = 0; r < pipe.in_height; ++r) {
      {
        std::unique_lock lock(pipe.mu);
        pipe.cv.wait(lock, [&] { return pipe.decoded > r || !pipe.decoding; });
        if (pipe.decoded <= r) break;
      }
      const std::uint32_t made = scaler_rows.push(pipe.in.data() + (r % FitPipe::kRing) * in_stride);
      if ((r + 1) % 8 == 0 || r + 1 == pipe.in_height) {
        std::lock_guard lock(pipe.mu);
        pipe.taken[band] = r + 1;
        pipe.cv.notify_all();
      }
      for (std::uint32_t i = scaler_rows.rows_out() - made; band_bytes != 0 && i < scaler_rows.rows_out(); ++i)
        std::memcpy(pipe.out.get() + i * out_stride + x0 * 3, scaler_rows.out_row(i), band_bytes);
      // Told in batches: each telling wakes every stage.
      if (made != 0 && (scaler_rows.rows_out() % 8 < made || scaler_rows.rows_out() == size.height)) {
        std::lock_guard lock(pipe.mu);
        pipe.scaled[band] = scaler_rows.rows_out();
        pipe.cv.notify_all();
      }
    }
    std::lock_guard lock(pipe.mu);
    --pipe.scaling;
    pipe.cv.notify_all();
  };
  auto rows_scaled = [&] { return *std::min_element(std::begin(pipe.scaled), std::end(pipe.scaled)); };

  JpegSink sink;
  char message[JMSG_LENGTH_MAX] = {0};
  bool encoded = false;
  std::thread encoder;
  // However this ends, even by an exception, the stages learn that no more
  // rows come and are waited for.
  struct Finish {
    FitPipe& pipe;
    std::thread* scalers;
    std::thread& encoder;
    bool done = false;
    void now() {
      if (std::exchange(done, true)) return;
      {
        std::lock_guard lock(pipe.mu);
        pipe.decoding = false;
        if (!scalers[0].joinable()) pipe.scaling = 0;  // no rows came: there is nothing to scale
        pipe.cv.notify_all();
      }
      for (int band = 0; band < FitPipe::kBands; ++band)
        if (scalers[band].joinable()) scalers[band].join();
      if (encoder.joinable()) encoder.join();
    }
    ~Finish() { now(); }
  } finish{pipe, scalers, encoder};
  encoder = std::thread([&] {
    encoded = jpeg_encode_rows(size.width, size.height, quality,
                               [&](std::uint32_t y) -> const std::uint8_t* {
                                 std::unique_lock lock(pipe.mu);
                                 pipe.cv.wait(lock, [&] { return rows_scaled() > y || pipe.scaling == 0; });
                                 return rows_scaled() > y ? pipe.out.get() + y * out_stride : nullptr;
                               },
                               sink, message);
  });

  bool set_up = true;
  JpegRows rows;
  rows.begin = [&](std::uint32_t w, std::uint32_t h) {
    int started = 0;
    try {
      pipe.in_width = w;
      pipe.in_height = h;
      pipe.in.resize(static_cast<std::size_t>(w) * FitPipe::kRing * 3);
      for (; started < kBands; ++started) scalers[started] = std::thread(scale, started);
      return true;
    } catch (const std::exception&) {
      // Out of memory or of threads: the scalers that run end at once.
      std::lock_guard lock(pipe.mu);
      pipe.decoding = false;
      pipe.scaling = started;
      pipe.cv.notify_all();
      set_up = false;
      return false;
    }
  };
  std::uint32_t free_until = FitPipe::kRing;  // rows below this have a free slot
  rows.row = [&](std::uint32_t y) {
    if (y >= free_until) {
      std::unique_lock lock(pipe.mu);
      auto least_taken = [&] { return *std::min_element(std::begin(pipe.taken), std::end(pipe.taken)); };
      pipe.cv.wait(lock, [&] { return least_taken() + FitPipe::kRing > y || pipe.scaling == 0; });
      free_until = least_taken() + FitPipe::kRing;
    }
    return pipe.in.data() + static_cast<std::size_t>(y % FitPipe::kRing) * pipe.in_width * 3;
  };
  rows.done = [&](std::uint32_t y) {
    if ((y + 1) % 16 != 0 && y + 1 != pipe.in_height) return;
    std::lock_guard lock(pipe.mu);
    pipe.decoded = y + 1;
    pipe.cv.notify_all();
  };
  const bool whole = jpeg_decode_rows(bytes, jpeg_cover_scale(probe->width, probe->height, size), rows);
  finish.now();
  if (!set_up) return std::unexpected(FitFailure{false, "out of memory"});
  if (!whole) return std::unexpected(FitFailure{true, {}});
  if (!encoded) return std::unexpected(FitFailure{false, message});
  FittedJpeg out;
  out.bytes.assign(reinterpret_cast<const char*>(sink.buffer), sink.size);
  out.width = size.width;
  out.height = size.height;
  return out;
}

}  // namespace zazuv::assets::codec
