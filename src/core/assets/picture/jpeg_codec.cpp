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
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <functional>
#include <limits>
#include <optional>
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
// stops the decoding by answering false), `row` gives the place for RGB row
// y and `done` is told that the rows below its argument are there. Only the
// rows [first, end) are decoded (end is cut to the picture's height). Kept
// outside the jump's reach.
struct JpegRows {
  std::function<bool(std::uint32_t, std::uint32_t)> begin;
  std::function<std::uint8_t*(std::uint32_t)> row;
  std::function<void(std::uint32_t)> done;
  std::uint32_t first = 0;
  std::uint32_t end = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint8_t> scratch;
};

// Rows asked of libjpeg at a time: it hands over what one pass of its
// upsampling makes, up to this many, in one call.
constexpr std::uint32_t kRowsPerRead = 16;

// Decodes at scale_num/8 (8 being the whole picture), as RGB rows. Rows
// above `first` are skipped, which costs only the reading of their data;
// a decoding that ends at `end` above the bottom is whole when its rows
// are (the rest of the data is then not looked at).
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
  const std::uint32_t end = std::min(t.end, h);
  if (!t.begin(w, h) || t.first > end ||
      (t.first > 0 && jpeg_skip_scanlines(&cinfo, t.first) != t.first)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cmyk) t.scratch.resize(static_cast<std::size_t>(w) * comps * kRowsPerRead);
  // Adobe writes CMYK inverted; libjpeg hands it over as stored.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  JSAMPROW rows[kRowsPerRead];
  std::uint8_t* outs[kRowsPerRead];
  while (cinfo.output_scanline < end) {
    const std::uint32_t y = cinfo.output_scanline;
    const std::uint32_t n = std::min(kRowsPerRead, end - y);
    for (std::uint32_t i = 0; i < n; ++i) {
      outs[i] = t.row(y + i);
      rows[i] = cmyk ? t.scratch.data() + static_cast<std::size_t>(i) * w * comps : outs[i];
    }
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, n);
    if (got == 0) break;
    for (std::uint32_t i = 0; cmyk && i < got; ++i) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* in = rows[i] + static_cast<std::size_t>(x) * comps;
        int c = in[0], m = in[1], yy = in[2], k = in[3];
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        outs[i][x * 3] = static_cast<std::uint8_t>(c * k / 255);
        outs[i][x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
        outs[i][x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
      }
    }
    t.done(y + got);
  }
  const bool whole = cinfo.output_scanline == end;
  if (whole && end == h) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return whole && !state.cut_short;
}

struct JpegLayout {
  FitSize size;                 // decoded at the scale asked for
  bool multiple_scans = false;  // progressive, say: libjpeg reads every scan before the first row
};

// The picture's layout decoded at scale_num/8; none when its header does
// not read or is over the budget.
std::optional<JpegLayout> jpeg_layout(std::string_view bytes, unsigned scale_num) {
  jpeg_decompress_struct cinfo;
  JpegErrorState state;
  jpeg_error_setup(cinfo, state);
  jpeg_create_decompress(&cinfo);
  if (setjmp(state.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  std::optional<JpegLayout> layout;
  if (jpeg_header(cinfo, bytes) && within_decode_budget(cinfo.image_width, cinfo.image_height)) {
    cinfo.scale_num = scale_num;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    layout = JpegLayout{{cinfo.output_width, cinfo.output_height}, jpeg_has_multiple_scans(&cinfo) != 0};
  }
  jpeg_destroy_decompress(&cinfo);
  return layout;
}

// Where an encoding goes: straight into the string handed back, grown as
// libjpeg fills it, so that the encoded bytes are never copied.
struct JpegSink {
  jpeg_destination_mgr dest;
  std::string bytes;
};

void sink_start(j_compress_ptr c) {
  auto& sink = *static_cast<JpegSink*>(c->client_data);
  // About what a photograph takes at the usual qualities; grown by doubling.
  const std::size_t guess = static_cast<std::size_t>(c->image_width) * c->image_height / 4;
  sink.bytes.resize(std::max<std::size_t>(guess, 4096));
  c->dest->next_output_byte = reinterpret_cast<JOCTET*>(sink.bytes.data());
  c->dest->free_in_buffer = sink.bytes.size();
}

boolean sink_grow(j_compress_ptr c) {
  auto& sink = *static_cast<JpegSink*>(c->client_data);
  const std::size_t used = sink.bytes.size();
  bool grown = true;
  try {
    sink.bytes.resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Out of the handler first: the error jumps.
  if (!grown) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  c->dest->next_output_byte = reinterpret_cast<JOCTET*>(sink.bytes.data()) + used;
  c->dest->free_in_buffer = sink.bytes.size() - used;
  return TRUE;
}

void sink_end(j_compress_ptr c) {
  auto& sink = *static_cast<JpegSink*>(c->client_data);
  sink.bytes.resize(sink.bytes.size() - c->dest->free_in_buffer);
}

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
  cinfo.client_data = &sink;
  sink.dest.init_destination = sink_start;
  sink.dest.empty_output_buffer = sink_grow;
  sink.dest.term_destination = sink_end;
  cinfo.dest = &sink.dest;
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

// The stages of fit_jpeg and what each has done so far. The picture is
// decoded in up to two parts side by side, each by a decoder of its own:
// the data must be read from the top, so the lower part's decoder reads
// the upper part's data without decoding its pixels, and then decodes the
// rest while the upper one is still at work. Each part's rows are scaled
// by threads of their own, each for a band of the columns (one keeps up
// with a decoder; more only crowd a busy machine); one encoder takes the
// scaled rows in order.
constexpr int kFitBands = 1;
constexpr int kFitMaxParts = 2;

struct FitPart {
  std::uint32_t in_first = 0, in_end = 0;    // the input rows it decodes
  std::uint32_t out_first = 0, out_end = 0;  // the output rows made of them
  // Decoded rows wait in a ring that stays in the processor's cache: row r
  // in slot r % kRing, until every scaler has taken it.
  static constexpr std::uint32_t kRing = 64;
  std::vector<std::uint8_t> in;
  std::uint32_t decoded = 0;             // input rows below this are in
  std::uint32_t taken[kFitBands] = {};   // input rows below this were taken, by band
  std::uint32_t scaled[kFitBands] = {};  // output rows below this are in `out`, by band
  bool decoding = true;                  // false once the decoder stopped, whole or not
  int scaling = 0;                       // scaling threads still at work
};

struct FitPipe {
  std::mutex mu;
  std::condition_variable cv;
  std::uint32_t in_width = 0, in_height = 0;
  int parts = 1;
  FitPart part[kFitMaxParts];
  std::unique_ptr<std::uint8_t[]> out;  // scaled rows, the whole picture
};

// Where the lower part's output rows begin, or 0 when the picture is
// decoded in one part: a short one, or one of several scans, which each
// decoder would read whole and keep whole in memory before its first row.
// The upper decoder pays for reading and decoding its rows, and the encoder
// then still has the lower part's rows to do; the lower decoder pays for
// reading all the data and decoding the rest. The split evens the two out,
// with reading taken to cost in proportion to the data, decoding to the
// pixels decoded and encoding to the pixels encoded (rates measured with
// libjpeg-turbo: about 10 ms a megabyte, 3.3 ms a megapixel decoded and
// 5 ms a megapixel encoded).
std::uint32_t fit_split(std::size_t data_bytes, const JpegLayout& layout, FitSize out) {
  const FitSize in = layout.size;
  if (layout.multiple_scans || in.height < 4 * FitPart::kRing || out.height < 16) return 0;
  const double read = static_cast<double>(data_bytes) * 10.0 / 1e6;
  const double decode = static_cast<double>(in.width) * in.height * 3.3 / 1e6;
  const double encode = static_cast<double>(out.width) * out.height * 5.0 / 1e6;
  // The share `upper` of the rows for which the two ends meet:
  //   upper * (read + decode) + (1 - upper) * encode = upper * read + (1 - upper) * (read + decode)
  const double upper = std::max(0.0, (read + decode - encode) / (read + 2 * decode - encode));
  // Where reading is most of the work (a picture decoded at a small scale),
  // the second decoder would read nearly everything again for little gain.
  const double split_time = upper * read + (1 - upper) * (read + decode);
  if (split_time > 0.9 * (read + decode)) return 0;
  const auto split = static_cast<std::uint32_t>(upper * out.height + 0.5);
  return std::clamp<std::uint32_t>(split, 1, out.height - 1);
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
  return std::move(sink.bytes);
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
  const unsigned scale = jpeg_cover_scale(probe->width, probe->height, size);
  const auto layout = jpeg_layout(bytes, scale);
  if (!layout) return std::unexpected(FitFailure{true, {}});
  FitPipe pipe;
  pipe.in_width = layout->size.width;
  pipe.in_height = layout->size.height;
  const std::uint32_t split = fit_split(bytes.size(), *layout, size);
  pipe.parts = split == 0 ? 1 : 2;
  for (int p = 0; p < pipe.parts; ++p) {
    FitPart& part = pipe.part[p];
    part.out_first = p == 0 ? 0 : split;
    part.out_end = p + 1 == pipe.parts ? size.height : split;
    const auto [first, end] = RowScaler::rows_in_for(pipe.in_height, size.height, part.out_first, part.out_end);
    // The lowest part is decoded to the bottom: its decoder is the one that
    // reads all the data, and so sees it end early.
    part.in_first = first;
    part.in_end = p + 1 == pipe.parts ? pipe.in_height : end;
    part.decoded = part.in_first;
    std::fill(std::begin(part.taken), std::end(part.taken), part.in_first);
    std::fill(std::begin(part.scaled), std::end(part.scaled), part.out_first);
  }
  const std::size_t in_stride = static_cast<std::size_t>(pipe.in_width) * 3;
  const std::size_t out_stride = static_cast<std::size_t>(size.width) * 3;

  std::uint32_t bands[kFitBands + 1];
  for (int b = 0; b <= kFitBands; ++b) bands[b] = static_cast<std::uint32_t>(std::uint64_t{size.width} * b / kFitBands);
  auto scale_band = [&](FitPart& part, int band) {
    const std::uint32_t x0 = bands[band], x1 = bands[band + 1];
    RowScaler scaler_rows(pipe.in_width, pipe.in_height, size, 3, x0, x1, part.out_first, part.out_end);
    const std::size_t band_bytes = static_cast<std::size_t>(x1 - x0) * 3;
    for (std::uint32_t r = part.in_first; r < part.in_end; ++r) {
      {
        std::unique_lock lock(pipe.mu);
        pipe.cv.wait(lock, [&] { return part.decoded > r || !part.decoding; });
        if (part.decoded <= r) break;
      }
      const std::uint32_t made = scaler_rows.push(part.in.data() + (r % FitPart::kRing) * in_stride);
      if ((r + 1) % 8 == 0 || r + 1 == part.in_end) {
        std::lock_guard lock(pipe.mu);
        part.taken[band] = r + 1;
        pipe.cv.notify_all();
      }
      for (std::uint32_t i = scaler_rows.rows_out() - made; band_bytes != 0 && i < scaler_rows.rows_out(); ++i)
        std::memcpy(pipe.out.get() + i * out_stride + x0 * 3, scaler_rows.out_row(i), band_bytes);
      // Told in batches: each telling wakes every stage.
      if (made != 0 && (scaler_rows.rows_out() % 8 < made || scaler_rows.rows_out() == part.out_end)) {
        std::lock_guard lock(pipe.mu);
        part.scaled[band] = scaler_rows.rows_out();
        pipe.cv.notify_all();
      }
    }
    std::lock_guard lock(pipe.mu);
    --part.scaling;
    pipe.cv.notify_all();
  };
  auto rows_scaled = [](const FitPart& part) { return *std::min_element(std::begin(part.scaled), std::end(part.scaled)); };
  auto least_taken = [](const FitPart& part) { return *std::min_element(std::begin(part.taken), std::end(part.taken)); };

  JpegSink sink;
  char message[JMSG_LENGTH_MAX] = {0};
  bool encoded = false;
  std::thread scalers[kFitMaxParts][kFitBands];
  std::thread encoder, lower_decoder;
  // However this ends, even by an exception, the stages learn that no more
  // rows come and are waited for.
  struct Finish {
    FitPipe& pipe;
    std::thread (&scalers)[kFitMaxParts][kFitBands];
    std::thread& encoder;
    std::thread& lower_decoder;
    bool done = false;
    void now() {
      if (std::exchange(done, true)) return;
      if (lower_decoder.joinable()) lower_decoder.join();
      {
        std::lock_guard lock(pipe.mu);
        for (FitPart& part : pipe.part) part.decoding = false;
        pipe.cv.notify_all();
      }
      for (auto& part : scalers)
        for (std::thread& t : part)
          if (t.joinable()) t.join();
      if (encoder.joinable()) encoder.join();
    }
    ~Finish() { now(); }
  } finish{pipe, scalers, encoder, lower_decoder};

  // One part's decoding, on the calling thread.
  auto decode_part = [&](FitPart& part) {
    JpegRows rows;
    rows.first = part.in_first;
    rows.end = part.in_end;
    rows.begin = [&](std::uint32_t w, std::uint32_t h) { return w == pipe.in_width && h == pipe.in_height; };
    std::uint32_t free_until = part.in_first + FitPart::kRing;  // rows below this have a free slot
    rows.row = [&](std::uint32_t y) {
      if (y >= free_until) {
        std::unique_lock lock(pipe.mu);
        pipe.cv.wait(lock, [&] { return least_taken(part) + FitPart::kRing > y || part.scaling == 0; });
        free_until = least_taken(part) + FitPart::kRing;
      }
      return part.in.data() + static_cast<std::size_t>(y % FitPart::kRing) * in_stride;
    };
    std::uint32_t told = part.in_first;
    rows.done = [&](std::uint32_t below) {
      if (below - told < 16 && below != part.in_end) return;
      told = below;
      std::lock_guard lock(pipe.mu);
      part.decoded = below;
      pipe.cv.notify_all();
    };
    const bool whole = jpeg_decode_rows(bytes, scale, rows);
    std::lock_guard lock(pipe.mu);
    part.decoding = false;
    pipe.cv.notify_all();
    return whole;
  };

  bool lower_whole = true;
  try {
    pipe.out.reset(new std::uint8_t[out_stride * size.height]);
    for (int p = 0; p < pipe.parts; ++p) pipe.part[p].in.resize(in_stride * FitPart::kRing);
    for (int p = 0; p < pipe.parts; ++p)
      for (int band = 0; band < kFitBands; ++band) {
        {
          std::lock_guard lock(pipe.mu);
          ++pipe.part[p].scaling;
        }
        try {
          scalers[p][band] = std::thread(scale_band, std::ref(pipe.part[p]), band);
        } catch (...) {
          std::lock_guard lock(pipe.mu);
          --pipe.part[p].scaling;
          pipe.cv.notify_all();
          throw;
        }
      }
    encoder = std::thread([&] {
      encoded = jpeg_encode_rows(size.width, size.height, quality,
                                 [&](std::uint32_t y) -> const std::uint8_t* {
                                   const FitPart& part = pipe.part[pipe.parts == 2 && y >= split ? 1 : 0];
                                   std::unique_lock lock(pipe.mu);
                                   pipe.cv.wait(lock, [&] { return rows_scaled(part) > y || part.scaling == 0; });
                                   return rows_scaled(part) > y ? pipe.out.get() + y * out_stride : nullptr;
                                 },
                                 sink, message);
    });
    if (pipe.parts == 2) lower_decoder = std::thread([&] { lower_whole = decode_part(pipe.part[1]); });
  } catch (const std::exception&) {
    // Out of memory or of threads: what runs ends at once.
    finish.now();
    return std::unexpected(FitFailure{false, "out of memory"});
  }
  const bool whole = decode_part(pipe.part[0]);
  finish.now();
  if (!whole || !lower_whole) return std::unexpected(FitFailure{true, {}});
  if (!encoded) return std::unexpected(FitFailure{false, message});
  FittedJpeg out;
  out.bytes = std::move(sink.bytes);
  out.width = size.width;
  out.height = size.height;
  return out;
}

}  // namespace zazuv::assets::codec
