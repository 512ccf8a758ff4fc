/*
 * Gives each refusal reason its fixed wording and wraps it in an Invalid error, with an optional
 * detail.
 */
#include "core/assets/image_refusal.hpp"

#include <string>

namespace zazuv::assets {

std::string_view refusal_text(ImageRefusal reason) {
  switch (reason) {
    case ImageRefusal::empty: return "the file is empty";
    // The figure is written out, so a change to kMaxImageBytes needs a change here too.
    case ImageRefusal::too_large: return "the file is over 50 MB";
    case ImageRefusal::folder: return "a folder isn't an image";
    case ImageRefusal::pdf: return "PDF files can't be used as images";
    case ImageRefusal::heic: return "HEIC images aren't supported: save it as JPEG or PNG first";
    case ImageRefusal::svg: return "SVG images aren't supported";
    case ImageRefusal::unsupported: return "not an image Zazuv can use (PNG, JPEG, GIF, WebP, BMP or TIFF)";
    case ImageRefusal::undecodable: return "the image doesn't decode";
    case ImageRefusal::unconvertible: return "the image can't be converted";
    case ImageRefusal::not_base64: return "the image data is broken (not base64)";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer; without it
  // the function would run off its end.
  return "the image doesn't decode";
}

CoreError image_refusal(ImageRefusal reason, std::optional<std::string_view> detail) {
  std::string text(refusal_text(reason));
  if (detail) {
    text += ": ";
    text += *detail;
  }
  return CoreError::Invalid(std::move(text));
}

}  // namespace zazuv::assets
