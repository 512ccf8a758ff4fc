// The resources facility: what the page made (images, stores, menus,
// trays) lives until it closes it.
#include <fmt/format.h>

#include "desktop/gtk/facilities/facility.hpp"

namespace zazuv::desktop::facilities {

namespace {

Answer close(Host& h, const json::Value& args) {
  auto id = required_count(args, "rid");
  if (!id) return std::unexpected(id.error());
  if (!h.resources().close(*id)) return std::unexpected(fmt::format("resource {} does not exist (unknown or closed)", *id));
  h.menus_changed();
  return std::string("null");
}

constexpr Operation kOps[] = {{"close", close}};

}  // namespace

const Facility& resources_facility() {
  static const Facility f{"resources", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
