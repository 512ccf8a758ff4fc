/*
 * Follows an offered picture from raw bytes to a stored one: the format and size are probed from
 * the header, limits are checked, the pixels are decoded, fitted and encoded again where needed,
 * and the result is named with a hash. Inputs are built in memory, some by helpers here that drive
 * libjpeg directly to get CMYK, progressive and damaged files. The scaling tests compare work done
 * by rows, by bands or in two parts with a plain computation over the whole picture. They ask for
 * equal bytes where the arithmetic is the same and allow a tolerance where it isn't.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/hash/hash_hex.hpp"
#include "core/assets/data_url.hpp"
#include "core/assets/image_refusal.hpp"
#include "core/assets/name_slug.hpp"
#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/fit.hpp"
#include "core/assets/picture/picture.hpp"
#include "core/assets/picture/prepare_image.hpp"
#include "core/assets/picture/stage_image.hpp"
#include "core/assets/picture_samples.hpp"

namespace zazuv::assets {
namespace {

using testing::bmp_of;
using testing::gif_1x1;
using testing::jpeg_of;
using testing::png_of;
using testing::tiff_of;
using testing::webp_of;

// Gives the refusal text, or a text with the stored name if the picture was accepted, so a wrong
// acceptance shows as a readable mismatch instead of a read of an error that isn't there. A
// refusal must also be of the Invalid kind.
std::string refusal_of(std::string_view name, std::string_view bytes) {
  auto r = prepare_image(name, bytes);
  if (r) return "stored as " + r->name;
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
  return r.error().text();
}

TEST(PictureProbe, ReadsFormatAndSizeFromEveryHeader) {
  struct Case {
    std::string bytes;
    ImageFormat format;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {png_of(7, 3), ImageFormat::png, 7, 3},    {jpeg_of(9, 5), ImageFormat::jpeg, 9, 5},
      {gif_1x1(false), ImageFormat::gif, 1, 1},  {webp_of(6, 4, false), ImageFormat::webp, 6, 4},
      {tiff_of(5, 2), ImageFormat::tiff, 5, 2},  {bmp_of(3, 8), ImageFormat::bmp, 3, 8},
  };
  for (const Case& c : cases) {
    auto probe = probe_image(c.bytes);
    ASSERT_TRUE(probe) << format_name(c.format);
    EXPECT_EQ(*probe, (ImageProbe{c.format, c.w, c.h}));
    auto px = decode_image(c.bytes);
    ASSERT_TRUE(px) << format_name(c.format);
    EXPECT_EQ(px->width, c.w);
    EXPECT_EQ(px->height, c.h);
  }
  EXPECT_FALSE(probe_image("not a picture at all"));
  EXPECT_FALSE(probe_image(""));
  EXPECT_FALSE(probe_image("\x89PNG\r\n\x1a\n"));  // signature without a header
}

TEST(PictureProbe, HeadersOverTheBudgetAreRefusedBeforeDecoding) {
  // Each header claims billions of pixels in a few bytes; decoding must stop
  // at the header instead of allocating for them.
  const std::string png = testing::png_header_claiming(40'000, 40'000);
  // The header itself has to read, so the refusals below can't be put down to a malformed one.
  ASSERT_EQ(probe_image(png), (ImageProbe{ImageFormat::png, 40'000, 40'000}));
  EXPECT_FALSE(decode_image(png));
  EXPECT_EQ(refusal_of("big.png", png), "the image doesn't decode");

  std::string jpeg = jpeg_of(8, 8);
  // FF C0 opens a baseline frame header. Two length bytes and the sample precision follow it, so
  // the height starts at offset 5 and the width at 7, both big-endian: FD E8 is 65,000.
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 7] = '\xFD';  // height and width 65,000
  jpeg[sof + 6] = jpeg[sof + 8] = '\xE8';
  ASSERT_EQ(probe_image(jpeg), (ImageProbe{ImageFormat::jpeg, 65'000, 65'000}));
  EXPECT_FALSE(decode_image(jpeg));

  // A 1 x 1 screen whose first frame claims 65535 x 65535.
  std::string gif = gif_1x1(false);
  // A comma, 0x2C, opens a GIF image descriptor. The frame's left and top take the next four
  // bytes, so offsets 5 to 8 are its width and height. The screen size stays as it was, so a check
  // of the screen alone would miss the claim.
  const size_t desc = gif.find(',');
  ASSERT_NE(desc, std::string::npos);
  for (int i = 5; i <= 8; ++i) gif[desc + i] = '\xFF';
  EXPECT_FALSE(decode_image(gif));

  // 64 million pixels pass and 900 million don't. A side over its own cap is refused even when the
  // area is tiny, and a side of zero is refused as well.
  EXPECT_TRUE(within_decode_budget(8000, 8000));
  EXPECT_FALSE(within_decode_budget(kMaxDecodeSide + 1, 1));
  EXPECT_FALSE(within_decode_budget(30'000, 30'000));
  EXPECT_FALSE(within_decode_budget(0, 10));
}

TEST(PrepareImage, RefusalsInTheirOrder) {
  const std::string png = png_of(40, 30);
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // The size checks come before the look at the format: the huge row is a run of x's, which would
  // otherwise be reported as no image, like the text row. The ftyp rows pass their length because
  // they begin with NUL bytes, where a plain C string would end. The brand after ftyp separates
  // HEIC from other files of that container.
  const Case cases[] = {
      {"empty", "", "the file is empty"},
      {"huge", std::string(kMaxImageBytes + 1, 'x'), "the file is over 50 MB"},
      {"pdf", "%PDF-1.7", "PDF files can't be used as images"},
      {"heic", std::string("\0\0\0\x18" "ftypmif1", 12), "HEIC images aren't supported: save it as JPEG or PNG first"},
      {"mp4", std::string("\0\0\0\x18" "ftypisom", 12), "not an image Zazuv can use (PNG, JPEG, GIF, WebP, BMP or TIFF)"},
      {"svg", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<SVG xmlns=\"x\"/>", "SVG images aren't supported"},
      {"svg-ws", "\xEF\xBB\xBF\xEF\xBB\xBF \n\t<svg/>", "SVG images aren't supported"},
      {"html", "<html><body>hi</body></html>", "not an image Zazuv can use (PNG, JPEG, GIF, WebP, BMP or TIFF)"},
      {"text", "hello", "not an image Zazuv can use (PNG, JPEG, GIF, WebP, BMP or TIFF)"},
      {"cut png", png.substr(0, png.size() - 20), "the image doesn't decode"},
      {"cut jpeg", jpeg_of(64, 64).substr(0, jpeg_of(64, 64).size() * 3 / 4), "the image doesn't decode"},
      {"cut bmp", bmp_of(20, 20).substr(0, 300), "the image doesn't decode"},
      {"cut tiff", tiff_of(20, 20).substr(0, 500), "the image doesn't decode"},
      {"cut webp", webp_of(64, 64, false).substr(0, 60), "the image doesn't decode"},
      // Past the kept size and fitted, on the way that scales as it decodes.
      {"cut wide jpeg", jpeg_of(5000, 40).substr(0, jpeg_of(5000, 40).size() / 2), "the image doesn't decode"},
      {"wide jpeg, a scan gone", [] {
         // Takes up to 4000 bytes out from the middle on, where the cut rows above lose their
         // tail; replace stops at the end of the string if fewer bytes remain.
         std::string j = jpeg_of(5000, 40);
         return j.replace(j.size() / 2, 4000, "");
       }(), "the image doesn't decode"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.name, c.bytes), c.want) << c.name;
}

TEST(PrepareImage, SmallPicturesOfKeptFormatsAreStoredAsOffered) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string ext;
  };
  const Case cases[] = {
      {"Map.png", png_of(120, 80), "png"},
      {"photo.jpeg", jpeg_of(300, 200), "jpg"},
      {"dot.gif", gif_1x1(true), "gif"},
      {"mislabelled.jpg", png_of(10, 10), "png"},  // the bytes decide, not the name
  };
  for (const Case& c : cases) {
    auto r = prepare_image(c.name, c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_FALSE(r->converted);
    // The stored bytes are the offered ones, not a second encoding, so a JPEG within the limits
    // loses no quality.
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_EQ(r->ext, c.ext);
    const std::string hash = project::hash_hex(c.bytes);
    // The name joins the slug of the offered name, twelve hex digits of the hash and the extension
    // of the real format, so photo.jpeg ends in .jpg.
    EXPECT_EQ(r->name, name_slug(c.name) + "-" + hash.substr(0, 12) + "." + c.ext);
  }
}

TEST(PrepareImage, OtherPicturesAreConvertedByAlphaAndSource) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string ext;
  };
  // The source matters as well as the alpha: an opaque BMP becomes a PNG, while opaque WebP and
  // TIFF become JPEGs. WebP with alpha goes to PNG, since JPEG can't hold transparency.
  const Case cases[] = {
      {"bmp", bmp_of(30, 20), "png"},
      {"webp", webp_of(30, 20, false), "jpg"},
      {"webp with alpha", webp_of(30, 20, true), "png"},
      {"tiff", tiff_of(30, 20), "jpg"},
  };
  for (const Case& c : cases) {
    auto r = prepare_image("x", c.bytes);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_TRUE(r->converted) << c.what;
    EXPECT_EQ(r->ext, c.ext) << c.what;
    EXPECT_EQ(r->width, 30u);
    EXPECT_EQ(r->height, 20u);
    auto stored = probe_image(r->bytes);
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->format, c.ext == "png" ? ImageFormat::png : ImageFormat::jpeg);
    // The extension alone wouldn't show that the transparency had been dropped on the way.
    if (c.what == "webp with alpha") {
      EXPECT_TRUE(decode_image(r->bytes)->has_alpha());
    }
  }
}

TEST(PrepareImage, AWidePngIsFittedWithin3200) {
  const std::string wide = png_of(5000, 1000);
  auto r = prepare_image("wide.png", wide);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->converted);
  EXPECT_EQ(r->ext, "png");
  // The factor is 3200 / 5000 = 0.64, so the height becomes 1000 x 0.64 = 640.
  EXPECT_EQ(r->width, 3200u);
  EXPECT_EQ(r->height, 640u);
  EXPECT_EQ(probe_image(r->bytes), (ImageProbe{ImageFormat::png, 3200, 640}));
  // Named by the offered bytes, not the stored ones.
  EXPECT_EQ(r->name, "wide-" + project::hash_hex(wide).substr(0, 12) + ".png");
}

TEST(PictureFit, SizesAndFilter) {
  EXPECT_EQ(fit_within(5000, 1000, 3200), (FitSize{3200, 640}));
  EXPECT_EQ(fit_within(1000, 5000, 3200), (FitSize{640, 3200}));
  EXPECT_EQ(fit_within(3200, 10, 3200), (FitSize{3200, 10}));
  EXPECT_EQ(fit_within(20'000, 1, 3200), (FitSize{3200, 1}));
  EXPECT_EQ(fit_within(4001, 3, 3200), (FitSize{3200, 2}));

  // A flat colour stays that colour through the filter, alpha included.
  Pixels flat;
  flat.width = 40;
  flat.height = 20;
  flat.channels = 4;
  for (int i = 0; i < 40 * 20; ++i) flat.data.insert(flat.data.end(), {200, 10, 90, 255});
  // The filter's weights must add up to one for each output pixel, or the colour would drift.
  // Neither 40 / 13 nor 20 / 7 is whole, so the output pixels sit differently over the input and
  // their weights vary.
  const Pixels small = scale_to(flat, {13, 7});
  ASSERT_EQ(small.data.size(), 13u * 7 * 4);
  for (std::size_t i = 0; i < small.data.size(); i += 4) {
    ASSERT_EQ(small.data[i], 200);
    ASSERT_EQ(small.data[i + 1], 10);
    ASSERT_EQ(small.data[i + 2], 90);
    ASSERT_EQ(small.data[i + 3], 255);
  }
}

// A photograph-like picture: smooth shading, fine detail and some noise.
Pixels photo(std::uint32_t w, std::uint32_t h) {
  Pixels px;
  px.width = w;
  px.height = h;
  px.channels = 3;
  px.data.resize(static_cast<std::size_t>(w) * h * 3);
  // The fixed seed and the wrapping unsigned arithmetic give the same picture for the same size on
  // each call, which the fixed tolerances of the tests rely on.
  std::uint32_t noise = 7;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double shade = 110 + 60 * std::sin(x / 97.0 + c) * std::cos(y / 61.0);
        const double detail = 25 * std::sin(x / 3.1 + y / 4.7 + c);
        // The shade runs from 50 to 170, the detail adds or takes up to 25, and the top four bits
        // of the noise add 0 to 15. The sum stays between 25 and 210, so the clamp doesn't flatten
        // any part of the picture.
        px.data[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(shade + detail + (noise >> 28), 0.0, 255.0));
      }
  return px;
}

TEST(PictureFit, RowScalerMakesWhatScaleToMakes) {
  struct Case {
    std::uint32_t w, h;
    FitSize to;
  };
  // Besides plain reductions, the table has a target one pixel wide, one that keeps the height and
  // shrinks the width, and one that changes nothing.
  const Case cases[] = {{97, 61, {40, 25}}, {300, 7, {64, 2}}, {5, 300, {1, 64}}, {50, 50, {37, 50}}, {20, 20, {20, 20}}};
  for (const Case& c : cases) {
    const Pixels in = photo(c.w, c.h);
    const Pixels want = scale_to(in, c.to);
    // In two bands of columns, as the JPEG path runs it.
    const std::uint32_t split = c.to.width / 2;
    std::vector<std::uint8_t> got(want.data.size());
    // For the target of width 1 the split is 0, so the first band has no columns. It must still
    // count its rows to the full height.
    for (auto [x0, x1] : {std::pair{0u, split}, std::pair{split, c.to.width}}) {
      RowScaler rows(c.w, c.h, c.to, 3, x0, x1);
      for (std::uint32_t y = 0; y < c.h; ++y) {
        // One input row may complete no output row or several. push returns how many, and rows_out
        // is the running total, so the new rows are the last ones counted and out_row takes their
        // index in the whole output.
        const std::uint32_t made = rows.push(in.data.data() + static_cast<std::size_t>(y) * c.w * 3);
        for (std::uint32_t i = rows.rows_out() - made; i < rows.rows_out(); ++i)
          std::copy_n(rows.out_row(i), (x1 - x0) * 3, got.begin() + (static_cast<std::size_t>(i) * c.to.width + x0) * 3);
      }
      EXPECT_EQ(rows.rows_out(), c.to.height) << c.w << "x" << c.h;
    }
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want.data[i]));
    // One level per channel is allowed here, because scale_to and RowScaler may round differently.
    // The comparison of parts further down has RowScaler on both sides and asks for equality.
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " to " << c.to.width << "x" << c.to.height;

    // In two ranges of rows, each fed from the first input row it needs:
    // the very bytes of one scaler over the whole.
    if (c.to.height < 2) continue;
    // A height of 25 is split into rows 0 to 12 and 13 to 24. A height of 2 gives mid = 2, so the
    // second range is empty and must put out nothing.
    const std::uint32_t mid = c.to.height / 2 + 1;
    std::vector<std::uint8_t> parts(got.size());
    for (auto [o0, o1] : {std::pair{0u, mid}, std::pair{mid, c.to.height}}) {
      const auto [first, end] = RowScaler::rows_in_for(c.h, c.to.height, o0, o1);
      EXPECT_LE(end, c.h);
      RowScaler rows(c.w, c.h, c.to, 3, 0, c.to.width, o0, o1);
      // Feeding goes on past end to the last input row: the surplus rows must not make the scaler
      // put out more than its range.
      for (std::uint32_t y = first; y < c.h; ++y) {
        const std::uint32_t made = rows.push(in.data.data() + static_cast<std::size_t>(y) * c.w * 3);
        for (std::uint32_t i = rows.rows_out() - made; i < rows.rows_out(); ++i)
          std::copy_n(rows.out_row(i), c.to.width * 3, parts.begin() + static_cast<std::size_t>(i) * c.to.width * 3);
        // The rows asked for are out once the rows they need are in.
        if (y + 1 == end) EXPECT_EQ(rows.rows_out(), o1) << c.w << "x" << c.h;
      }
      // rows_out counts rows of the whole output, not of the range, so the second scaler starts
      // counting at mid and stops at the full height.
      EXPECT_EQ(rows.rows_out(), o1);
    }
    EXPECT_EQ(parts, got) << c.w << "x" << c.h << " to " << c.to.width << "x" << c.to.height;
  }
}

TEST(PrepareImage, ALargeJpegIsDecodedAtTheScaleThatCoversItsFit) {
  struct Case {
    std::uint32_t w, h;
    unsigned eighths;  // the scale libjpeg decodes it at
    double mean, psnr;  // the largest mean difference in levels, the least PSNR in dB
  };
  // Decoded whole, the two differ by the filter's rounding alone; decoded
  // at a smaller scale, libjpeg's scaling shows in the finest detail.
  const Case cases[] = {{4200, 500, 8, 0.5, 45}, {6600, 400, 4, 2.5, 36}, {13000, 200, 2, 2.5, 36}};
  for (const Case& c : cases) {
    const std::string jpeg = codec::encode_jpeg(photo(c.w, c.h), 92).value();
    const FitSize fit = fit_within(c.w, c.h, kFitSide);
    // The decoded picture must be at least as large as the fit. Half of 4200 is 2100, short of
    // 3200, so it is decoded whole; half of 6600 is 3300 and will do; a quarter of 13000 is 3250,
    // while an eighth would be too small.
    EXPECT_EQ(codec::jpeg_cover_scale(c.w, c.h, fit), c.eighths) << c.w;
    auto r = prepare_image("photo.jpg", jpeg);
    ASSERT_TRUE(r) << c.w << ": " << r.error().message();
    EXPECT_TRUE(r->converted);
    EXPECT_EQ(r->ext, "jpg");
    EXPECT_EQ(r->name, "photo-" + project::hash_hex(jpeg).substr(0, 12) + ".jpg");
    EXPECT_EQ(probe_image(r->bytes), (ImageProbe{ImageFormat::jpeg, fit.width, fit.height}));
    EXPECT_EQ((FitSize{r->width, r->height}), fit);
    // Against the picture made from the whole decoded picture, scaled and
    // encoded the same way: the pixels differ by the rounding and by
    // libjpeg's own scaling, little and nowhere much.
    const auto whole = codec::decode_jpeg(jpeg);
    ASSERT_TRUE(whole);
    const Pixels want = *decode_image(codec::encode_jpeg(scale_to(*whole, fit), kJpegQuality).value());
    const Pixels got = *decode_image(r->bytes);
    ASSERT_EQ(got.data.size(), want.data.size());
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) {
      const double d = static_cast<double>(got.data[i]) - want.data[i];
      sum += std::abs(d);
      squares += d * d;
    }
    const double mean = sum / static_cast<double>(got.data.size());
    // PSNR is built on the mean square, so a few large errors weigh more in it than in the plain
    // mean. Two equal pictures divide by zero, which gives infinity and passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(got.data.size())));
    EXPECT_LE(mean, c.mean) << c.w;
    EXPECT_GE(psnr, c.psnr) << c.w;
  }
  // The scales at their edges: 1/8, and a half that covers just so.
  EXPECT_EQ(codec::jpeg_cover_scale(30000, 30000, {3200, 3200}), 1u);
  EXPECT_EQ(codec::jpeg_cover_scale(6400, 100, {3200, 50}), 4u);
  // Half of 6398 is 3199, one column short of the 3200 wanted, so the full scale is taken.
  EXPECT_EQ(codec::jpeg_cover_scale(6398, 100, {3200, 50}), 8u);
  // Seven eighths, 3710 x 2478, would cover this fit too, yet full scale is expected: the choice
  // goes from a half straight to the whole.
  EXPECT_EQ(codec::jpeg_cover_scale(4240, 2832, {3200, 2137}), 8u);
}

// The picture libjpeg decodes at scale_num/8, as RGB.
Pixels decoded_at(std::string_view jpeg, unsigned scale_num) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal error, so a damaged file must not be passed
  // here.
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  // Output settings belong between these two calls: jpeg_read_header fills in the defaults and
  // would overwrite earlier values, and jpeg_start_decompress fixes the output size from them.
  c.out_color_space = JCS_RGB;
  c.scale_num = scale_num;
  c.scale_denom = 8;
  jpeg_start_decompress(&c);
  Pixels px;
  // The size is known once decompression has started: a width of 6600 at 4/8 comes out as 3300.
  px.width = c.output_width;
  px.height = c.output_height;
  px.channels = 3;
  px.data.resize(static_cast<std::size_t>(px.width) * px.height * 3);
  // jpeg_read_scanlines moves output_scanline on, so the row's address is worked out anew each
  // time. The rows must be read to the end before jpeg_finish_decompress, which otherwise fails.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row[1] = {px.data.data() + static_cast<std::size_t>(c.output_scanline) * px.width * 3};
    jpeg_read_scanlines(&c, row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return px;
}

// The picture scaled by one RowScaler over all its rows.
Pixels scaled_by_rows(const Pixels& in, FitSize to) {
  Pixels out;
  out.width = to.width;
  out.height = to.height;
  out.channels = 3;
  RowScaler rows(in.width, in.height, to, 3);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint32_t made = rows.push(in.data.data() + static_cast<std::size_t>(y) * in.width * 3);
    for (std::uint32_t i = rows.rows_out() - made; i < rows.rows_out(); ++i)
      out.data.insert(out.data.end(), rows.out_row(i), rows.out_row(i) + to.width * 3);
  }
  return out;
}

std::string cmyk_jpeg(std::uint32_t w, std::uint32_t h);
std::string progressive_jpeg(std::uint32_t w, std::uint32_t h);

TEST(PictureFit, ATallJpegDecodedInTwoPartsGivesTheWholeDecodesBytes) {
  // Tall enough for two decoders, one of which starts below the top: the
  // rows where they meet must be the rows of one decoding, or the fitted
  // picture's bytes differ. Chroma at half height (as encode_jpeg writes)
  // makes libjpeg's upsampling reach across that line.
  struct Case {
    const char* what;
    std::string jpeg;
    unsigned eighths;
  };
  const Case cases[] = {{"whole", codec::encode_jpeg(photo(4200, 600), 92).value(), 8},
                        {"half", codec::encode_jpeg(photo(6600, 600), 92).value(), 4},
                        {"cmyk", cmyk_jpeg(4300, 300), 8},
                        // Of several scans: decoded in one part.
                        {"progressive", progressive_jpeg(4200, 600), 8}};
  for (const Case& c : cases) {
    const auto probe = probe_image(c.jpeg);
    ASSERT_TRUE(probe) << c.what;
    const FitSize fit = fit_within(probe->width, probe->height, kFitSide);
    ASSERT_EQ(codec::jpeg_cover_scale(probe->width, probe->height, fit), c.eighths) << c.what;
    // The reference has to be decoded at the scale fit_jpeg uses. A whole decode scaled down
    // differs from libjpeg's half-size decode in fine detail, and equal bytes could then not be
    // asked for.
    const Pixels whole = c.eighths == 8 ? *codec::decode_jpeg(c.jpeg) : decoded_at(c.jpeg, c.eighths);
    auto fitted = codec::fit_jpeg(c.jpeg, fit, kJpegQuality);
    // A failed EXPECT lets the remaining cases run, so the result is tested again before it is
    // used.
    EXPECT_TRUE(fitted) << c.what;
    // The reference is scaled by RowScaler, not scale_to: a difference of one level, harmless
    // elsewhere, can change the encoded bytes.
    if (fitted) EXPECT_EQ(fitted->bytes, codec::encode_jpeg(scaled_by_rows(whole, fit), kJpegQuality).value()) << c.what;
  }
  // Cut short, the lower decoder sees it: the picture is refused.
  const std::string cut = codec::encode_jpeg(photo(4200, 600), 92).value();
  // The fit of 4200 x 600 is 3200 x 457, as 600 x 3200 / 4200 is about 457.1.
  auto fitted = codec::fit_jpeg(std::string_view(cut).substr(0, cut.size() * 3 / 4), {3200, 457}, kJpegQuality);
  ASSERT_FALSE(fitted);
  EXPECT_TRUE(fitted.error().undecodable);
}

// A progressive JPEG of the photo.
std::string progressive_jpeg(std::uint32_t w, std::uint32_t h) {
  const Pixels px = photo(w, h);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as the output grows, so the pointer and size
  // hold the finished picture only after jpeg_finish_compress. The memory belongs to the caller,
  // who copies it and frees it with std::free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // This has to come after jpeg_set_defaults, which clears the list of scans and would bring back
  // a single-scan file.
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // libjpeg's row type isn't const, though the compressor just reads the samples.
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(px.data.data() + static_cast<std::size_t>(c.next_scanline) * w * 3)};
    jpeg_write_scanlines(&c, row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A progressive JPEG whose second scan is preceded by a marker no JPEG
// has: libjpeg reads every scan before the first row, and fails there.
std::string broken_progressive_jpeg(std::uint32_t w, std::uint32_t h) {
  std::string out = progressive_jpeg(w, h);
  // FF DA opens a scan. Inside coded data an FF byte is followed by a stuffed zero or a restart
  // marker, so the search can't stop there by chance. The second search starts two bytes on, or it
  // would find the first marker again.
  const std::size_t first_scan = out.find("\xFF\xDA");
  const std::size_t second_scan = out.find("\xFF\xDA", first_scan + 2);
  EXPECT_NE(second_scan, std::string::npos);
  // The two bytes after the marker are a segment length of 2, which counts itself, so the segment
  // is empty. The explicit 4 is needed because the bytes include a NUL.
  out.insert(second_scan, "\xFF\x02\x00\x02", 4);
  return out;
}

TEST(PictureFit, AJpegThatFailsBeforeItsFirstRowIsRefusedAsUndecodable) {
  // The encoder is left waiting for rows that never come, and stops
  // unfinished with what it had written so far.
  for (auto [w, h] : {std::pair{4200u, 600u}, std::pair{4200u, 100u}}) {
    auto fitted = codec::fit_jpeg(broken_progressive_jpeg(w, h), fit_within(w, h, kFitSide), kJpegQuality);
    ASSERT_FALSE(fitted) << h;
    // The failure must be put down to the input, even though the encoder breaks off as well.
    EXPECT_TRUE(fitted.error().undecodable) << h;
  }
}

// A CMYK JPEG as libjpeg writes one (with Adobe's marker, so stored
// inverted): cyan rising across, black falling down.
std::string cmyk_jpeg(std::uint32_t w, std::uint32_t h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Dividing by w keeps the value below 255: for w = 5000 the last column gets 4999 x 255 /
      // 5000 = 254. Black starts at 255 in the top row, and for h = 40 ends at 255 - 248 = 7.
      row[x * 4] = static_cast<std::uint8_t>(x * 255 / w);
      row[x * 4 + 1] = 200;
      row[x * 4 + 2] = 60;
      row[x * 4 + 3] = static_cast<std::uint8_t>(255 - c.next_scanline * 255 / h);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

TEST(PrepareImage, ACmykJpegIsFittedAsAWholeDecodeWouldFitIt) {
  // Decoded: each channel times black, as stored (inverted by the marker).
  const auto small = decode_image(cmyk_jpeg(8, 8));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->channels, 3);
  EXPECT_NEAR(small->data[1], 200, 3);  // magenta 200 at full black, the top row
  // Blue comes from yellow in the same way. The three levels of slack allow for the loss of JPEG
  // coding.
  EXPECT_NEAR(small->data[2], 60, 3);

  const std::string jpeg = cmyk_jpeg(5000, 40);
  const FitSize fit = fit_within(5000, 40, kFitSide);
  auto r = prepare_image("cmyk.jpg", jpeg);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ext, "jpg");
  EXPECT_EQ((FitSize{r->width, r->height}), fit);
  const Pixels want = *decode_image(codec::encode_jpeg(scale_to(*codec::decode_jpeg(jpeg), fit), kJpegQuality).value());
  const Pixels got = *decode_image(r->bytes);
  ASSERT_EQ(got.data.size(), want.data.size());
  double sum = 0;
  for (std::size_t i = 0; i < got.data.size(); ++i) sum += std::abs(static_cast<double>(got.data[i]) - want.data[i]);
  // Half of 5000 is 2500, less than 3200, so this JPEG is decoded at full scale and the two ways
  // differ by rounding alone, which permits so tight a limit.
  EXPECT_LE(sum / static_cast<double>(got.data.size()), 0.5);
}

TEST(PictureGif, TransparencyGivesAnAlphaChannel) {
  EXPECT_TRUE(decode_image(gif_1x1(true))->has_alpha());
  EXPECT_FALSE(decode_image(gif_1x1(false))->has_alpha());
}

TEST(DataUrl, DataUrlsAndBareBase64) {
  const std::string bytes = png_of(4, 4);
  auto bare = decode_data_url("iVBORw0KGgo=");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, "\x89PNG\r\n\x1a\n");
  // Whitespace round the whole text is dropped, but a space or line break inside the base64 is
  // refused, as the list below shows.
  EXPECT_EQ(decode_data_url("  data:image/png;base64,iVBORw0KGgo=\n"), bare);
  EXPECT_EQ(decode_data_url("data:;base64,QUJD"), std::string("ABC"));
  EXPECT_EQ(decode_data_url(""), std::string());
  const std::string broken = "the image data is broken (not base64)";
  // Padding is checked strictly. QUJ has none, and QQ=A and Q=== have it in the wrong place. QR==
  // and QUJ= have the right length, but the last letter sets bits that belong to no byte: R is
  // 010001, and its low four bits would have to be zero.
  for (std::string_view bad : {"data:image/png,iVBORw0KGgo=", "iVBO Rw0KGgo=", "QUJ", "QR==", "QUJ=", "QQ=A",
                               "Q===", "QU\nJD", "data:image/png;base64,QUJ*"}) {
    auto r = decode_data_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), CoreError::Invalid(broken)) << bad;
  }
}

TEST(StageImage, TheSameBytesAreStagedOnce) {
  ImageBatch batch;
  const std::string png = png_of(5, 5);
  auto first = stage_image(batch, "a.png", png);
  auto again = stage_image(batch, "other name.png", png);
  auto other = stage_image(batch, "b.bmp", bmp_of(2, 2));
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *other);
  // Three pictures were staged and two files are held: sameness goes by the bytes, not by the
  // offered name.
  ASSERT_EQ(batch.files.size(), 2u);
  EXPECT_EQ(batch.files[1].ext, "png");
  auto refused = stage_image(batch, "c.png", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the file is empty");
  // A refused picture leaves the batch as it was.
  EXPECT_EQ(batch.files.size(), 2u);
}

}  // namespace
}  // namespace zazuv::assets
