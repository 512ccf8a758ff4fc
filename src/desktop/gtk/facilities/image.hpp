#pragma once
// A decoded picture held for the page: 8-bit RGBA, rows top to bottom.

#include <cstdint>
#include <vector>

#include "desktop/gtk/facilities/facility.hpp"

namespace zazuv::desktop::facilities {

class Image final : public Resource {
 public:
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::string_view kind() const override { return "image"; }
  // A new pixbuf of the picture (the caller unrefs it).
  GdkPixbuf* pixbuf() const;
};

}  // namespace zazuv::desktop::facilities
