/*
 * Decides whether offered picture bytes are stored unchanged, re-encoded or refused. Cheap checks
 * on size and leading bytes come first, then the header probe, and only then is a picture decoded.
 * A JPEG that must shrink goes to fitted_jpeg, which works from the compressed bytes; the rest are
 * decoded whole, then either kept or scaled and encoded. The functions share no state, and each
 * failure returns as an image refusal.
 */
#include "core/assets/picture/prepare_image.hpp"

#include <algorithm>
#include <array>

#include "base/hash/hash_hex.hpp"
#include "base/unicode.hpp"
#include "core/assets/image_refusal.hpp"
#include "core/assets/name_slug.hpp"
#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/fit.hpp"
#include "core/assets/picture/picture.hpp"

namespace zazuv::assets {
namespace {

// Bytes 4 to 7 hold the box type and bytes 8 to 11 the major brand, hence the minimum of 12.
// Compatible brands listed later in the box are not looked at.
bool is_heic_container(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
  static constexpr std::array<std::string_view, 7> kBrands = {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"};
  return std::ranges::find(kBrands, b.substr(8, 4)) != kBrands.end();
}

// One code point at the front of `s` and its length; U+FFFD with length 1
// for a byte that does not start a valid sequence.
std::pair<char32_t, std::size_t> front_code_point(std::string_view s) {
  // `s` must not be empty. The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes;
  // 0xE2 >> 4 is 14, so 3. A continuation byte such as 0x80 matches none and gives 0.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > s.size()) return {U'\uFFFD', 1};
  const std::string_view seq = s.substr(0, len);
  if (!unicode::is_valid_utf8(seq)) return {U'\uFFFD', 1};
  return {unicode::to_utf32(seq).front(), len};
}

// Skips byte order marks, then white space, and wants a '<' next, so an XML declaration or comment
// may precede the svg tag. Only the first 1024 bytes are searched; a character cut at that limit
// reads as U+FFFD and ends the skipping.
bool looks_like_svg(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024));
  while (!head.empty()) {
    auto [cp, len] = front_code_point(head);
    if (cp != U'\uFEFF') break;
    head.remove_prefix(len);
  }
  while (!head.empty()) {
    auto [cp, len] = front_code_point(head);
    if (!unicode::is_white_space(cp)) break;
    head.remove_prefix(len);
  }
  if (!head.starts_with('<')) return false;
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("<svg") != std::string::npos;
}

bool is_kept_format(ImageFormat f) {
  return f == ImageFormat::png || f == ImageFormat::jpeg || f == ImageFormat::gif;
}

// Meant for formats that pass is_kept_format; any other would come out as "png".
std::string_view kept_ext(ImageFormat f) {
  return f == ImageFormat::jpeg ? "jpg" : f == ImageFormat::gif ? "gif" : "png";
}

Result<PreparedImage> fitted_jpeg(std::string_view offered_name, std::string_view bytes, std::string_view hash,
                                  FitSize size) {
  auto fitted = codec::fit_jpeg(bytes, size, kJpegQuality);
  // Unreadable input and a failed conversion are told apart here; only the second carries the
  // codec's message.
  if (!fitted && fitted.error().undecodable) return fail(image_refusal(ImageRefusal::undecodable));
  if (!fitted) return fail(image_refusal(ImageRefusal::unconvertible, fitted.error().message));
  PreparedImage out;
  out.ext = "jpg";
  out.bytes = std::move(fitted->bytes);
  out.width = fitted->width;
  out.height = fitted->height;
  out.converted = true;
  out.name = asset_file_name(offered_name, hash, out.ext);
  return out;
}

}  // namespace

Result<PreparedImage> prepare_image(std::string_view offered_name, std::string_view bytes) {
  // The hash is taken before any check, so refused bytes are hashed as well.
  return prepare_image(offered_name, bytes, project::hash_hex(bytes));
}

Result<PreparedImage> prepare_image(std::string_view offered_name, std::string_view bytes, std::string_view hash) {
  if (bytes.empty()) return fail(image_refusal(ImageRefusal::empty));
  if (bytes.size() > kMaxImageBytes) return fail(image_refusal(ImageRefusal::too_large));
  if (bytes.starts_with("%PDF")) return fail(image_refusal(ImageRefusal::pdf));
  if (is_heic_container(bytes)) return fail(image_refusal(ImageRefusal::heic));
  // These named refusals must come before the probe, which recognises none of the three formats
  // and would report them all as unsupported.
  if (looks_like_svg(bytes)) return fail(image_refusal(ImageRefusal::svg));
  auto probe = probe_image(bytes);
  if (!probe) return fail(image_refusal(ImageRefusal::unsupported));
  // A JPEG that is converted and shrunk needs no full-size pixels: libjpeg
  // decodes it at the smallest scale that still covers the fitted size,
  // while the rows are scaled and encoded.
  if (probe->format == ImageFormat::jpeg &&
      (std::max(probe->width, probe->height) > kKeepMaxSide || bytes.size() > kKeepMaxBytes) &&
      std::max(probe->width, probe->height) > kFitSide)
    return fitted_jpeg(offered_name, bytes, hash, fit_within(probe->width, probe->height, kFitSide));
  // Even a picture that will be kept as offered is decoded, so that a truncated file is refused
  // instead of stored. A header over the decoding budget is refused here as undecodable too.
  auto pixels = decode_image(bytes);
  if (!pixels) return fail(image_refusal(ImageRefusal::undecodable));

  PreparedImage out;
  const ImageFormat format = probe->format;
  // Both limits must hold: a 4000 x 3000 PNG of 5 MB is kept although it exceeds kFitSide, while
  // one of 12 MB is converted. A kept GIF retains its animation; a converted one is reduced to its
  // first frame.
  if (is_kept_format(format) && std::max(pixels->width, pixels->height) <= kKeepMaxSide &&
      bytes.size() <= kKeepMaxBytes) {
    out.ext = kept_ext(format);
    out.bytes = std::string(bytes);
    out.width = pixels->width;
    out.height = pixels->height;
    out.converted = false;
    out.name = asset_file_name(offered_name, hash, out.ext);
    return out;
  }

  const FitSize size = fit_within(pixels->width, pixels->height, kFitSide);
  if (size.width != pixels->width || size.height != pixels->height) *pixels = scale_to(*pixels, size);
  // JPEG has no alpha channel, so transparent pictures go to PNG, as do PNG, GIF and BMP sources.
  // That leaves JPEG, and WebP or TIFF without alpha, for JPEG.
  const bool as_png = pixels->has_alpha() || format == ImageFormat::png || format == ImageFormat::gif ||
                      format == ImageFormat::bmp;
  auto encoded = as_png ? codec::encode_png(*pixels) : codec::encode_jpeg(*pixels, kJpegQuality);
  if (!encoded) return fail(image_refusal(ImageRefusal::unconvertible, encoded.error()));
  out.ext = as_png ? "png" : "jpg";
  out.bytes = std::move(*encoded);
  out.width = pixels->width;
  out.height = pixels->height;
  out.converted = true;
  // The hash passed on is that of the offered bytes, not of the converted ones.
  out.name = asset_file_name(offered_name, hash, out.ext);
  return out;
}

}  // namespace zazuv::assets
