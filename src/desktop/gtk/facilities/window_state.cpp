// The window-state facility: the saved size, place and state of the window.
#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

Answer file_name(Host& h, const json::Value&) { return json_text(h.services().window_state_file.filename().string()); }
Answer save(Host& h, const json::Value&) {
  h.save_state();
  return std::string("null");
}
Answer restore(Host& h, const json::Value&) {
  h.restore_state();
  return std::string("null");
}

constexpr Operation kOps[] = {{"file_name", file_name}, {"save", save}, {"restore", restore}};

}  // namespace

const Facility& window_state_facility() {
  static const Facility f{"window_state", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
