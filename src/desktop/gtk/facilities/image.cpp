// The image facility: pictures decoded by the program's own codecs (PNG,
// JPEG, GIF, WebP, TIFF, BMP) or given as raw RGBA, held as resources.
#include "desktop/gtk/facilities/image.hpp"

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/json/writer.hpp"
#include "core/assets/picture/picture.hpp"

namespace zazuv::desktop::facilities {

namespace {

// A picture file larger than this is not read for the page.
constexpr std::uint64_t kMaxImageFileBytes = 64 * 1024 * 1024;

// Copies the picture row by row into memory that GDK allocates, so the pixbuf shares nothing with
// the Image. Returns null when GDK makes no pixbuf, for example for a zero width or height, so
// callers must test the result.
GdkPixbuf* copy_pixbuf(const Image& image) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                 static_cast<int>(image.height));
  if (!pb) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* out = gdk_pixbuf_get_pixels(pb);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // GDK chooses the stride, which may exceed width * 4, so the rows cannot be copied as one
    // block. In a picture 3 pixels wide, row 2 is read from byte 2 * 3 * 4 = 24 and written at 2 *
    // stride. Widening to size_t before multiplying keeps large offsets from wrapping in 32 bits.
    std::copy_n(image.rgba.data() + std::size_t{y} * image.width * 4, std::size_t{image.width} * 4,
                out + std::size_t(y) * stride);
  }
  return pb;
}

// The answer is the new resource's id as plain decimal text; pixels and size take it back as rid.
Answer added(Host& h, std::shared_ptr<Image> image) { return fmt::format("{}", h.resources().add(std::move(image))); }

std::expected<std::shared_ptr<Image>, std::string> decoded(std::string_view bytes) {
  auto pixels = assets::decode_image(bytes);
  if (!pixels) return std::unexpected(std::string("the data is no picture this program can read"));
  auto image = std::make_shared<Image>();
  image->width = pixels->width;
  image->height = pixels->height;
  if (pixels->channels == 4) {
    image->rgba = std::move(pixels->data);
  } else {
    // Any other channel count is read as three, and each pixel gains an alpha of 255: 6 bytes of
    // RGB become 8 of RGBA.
    image->rgba.reserve(std::size_t{pixels->width} * pixels->height * 4);
    for (std::size_t i = 0; i + 2 < pixels->data.size(); i += 3) {
      image->rgba.insert(image->rgba.end(), {pixels->data[i], pixels->data[i + 1], pixels->data[i + 2], 255});
    }
  }
  return image;
}

std::expected<std::vector<std::uint8_t>, std::string> byte_list(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || !v->is_array()) return std::unexpected(invalid_arg(key, "not a list of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(v->as_array().size());
  for (const json::Value& b : v->as_array()) {
    // Testing the kind and the 255 limit before the cast means that no value is silently cut: 256
    // is refused rather than stored as 0.
    if (!b.is_number() || b.as_number().kind() != json::Number::Kind::UInt || b.as_number().as_uint() > 255) {
      return std::unexpected(invalid_arg(key, "not a list of bytes"));
    }
    out.push_back(static_cast<std::uint8_t>(b.as_number().as_uint()));
  }
  return out;
}

Answer new_image(Host& h, const json::Value& args) {
  auto rgba = byte_list(args, "rgba");
  if (!rgba) return std::unexpected(rgba.error());
  auto width = required_count(args, "width");
  if (!width) return std::unexpected(width.error());
  auto height = required_count(args, "height");
  if (!height) return std::unexpected(height.error());
  // The sides are 64 bits wide here, and a plain cast to 32 bits would turn 4294967297 into 1.
  // Capping them at kMaxDecodeSide + 1 first keeps an oversized side oversized for the check.
  if (!assets::within_decode_budget(static_cast<std::uint32_t>(std::min<std::uint64_t>(*width, assets::kMaxDecodeSide + 1)),
                                    static_cast<std::uint32_t>(std::min<std::uint64_t>(*height, assets::kMaxDecodeSide + 1)))) {
    return std::unexpected(fmt::format("a picture of {}x{} pixels is empty or too large", *width, *height));
  }
  // Rows are packed, four bytes to a pixel, so 2x3 needs exactly 24 bytes. copy_pixbuf relies on
  // this, as it reads width * height * 4 bytes without looking at the vector's size.
  if (rgba->size() != *width * *height * 4) {
    return std::unexpected(fmt::format("{}x{} RGBA pixels take {} bytes, not {}", *width, *height, *width * *height * 4,
                                       rgba->size()));
  }
  auto image = std::make_shared<Image>();
  image->width = static_cast<std::uint32_t>(*width);
  image->height = static_cast<std::uint32_t>(*height);
  image->rgba = std::move(*rgba);
  return added(h, std::move(image));
}

Answer from_bytes(Host& h, const json::Value& args) {
  auto bytes = byte_list(args, "bytes");
  if (!bytes) return std::unexpected(bytes.error());
  auto image = decoded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!image) return std::unexpected(image.error());
  return added(h, std::move(*image));
}

Answer from_path(Host& h, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  DiskFileAccess fs;
  auto bytes = fs.read_capped(*path, kMaxImageFileBytes);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", *path, bytes.error().text));
  // Exactly 67108864 bytes still pass; one more is refused before the decoder sees the data.
  if (bytes->size() > kMaxImageFileBytes) return std::unexpected(fmt::format("{}: the file is too large", *path));
  auto image = decoded(*bytes);
  if (!image) return std::unexpected(fmt::format("{}: {}", *path, image.error()));
  return added(h, std::move(*image));
}

Answer pixels(Host& h, const json::Value& args) {
  auto image = h.resources().get<Image>(args, "rid", "an image");
  if (!image) return std::unexpected(image.error());
  std::string out;
  // At most three digits and a comma to a byte, plus the brackets: three bytes reserve 14
  // characters, and 255, 0, 7 fill 9 of them.
  out.reserve((*image)->rgba.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < (*image)->rgba.size(); ++i) {
    if (i) out += ',';
    out += std::to_string((*image)->rgba[i]);
  }
  out += ']';
  return out;
}

Answer size(Host& h, const json::Value& args) {
  auto image = h.resources().get<Image>(args, "rid", "an image");
  if (!image) return std::unexpected(image.error());
  return fmt::format(R"({{"width":{},"height":{}}})", (*image)->width, (*image)->height);
}

constexpr Operation kOps[] = {
    {"new", new_image}, {"from_bytes", from_bytes}, {"from_path", from_path}, {"pixels", pixels}, {"size", size}};

}  // namespace

GdkPixbuf* Image::pixbuf() const { return copy_pixbuf(*this); }

const Facility& image_facility() {
  static const Facility f{"image", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
