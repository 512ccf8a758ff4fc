// The application facility: the program's names and versions, how it was
// installed, and the listeners of application events.
#include <set>

#include <fmt/format.h>

#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

// The page's registrations of application events (by event name and id).
// The desktop sends none of them (they are the back button of phones), so
// registering only records what removing later checks.
std::set<std::pair<std::string, std::uint64_t>>& listeners() {
  static std::set<std::pair<std::string, std::uint64_t>> l;
  return l;
}
std::uint64_t next_listener = 1;

Answer name(Host& h, const json::Value&) { return json_text(h.services().context->product_name); }
Answer version(Host& h, const json::Value&) { return json_text(h.services().context->version); }
Answer identifier(Host& h, const json::Value&) { return json_text(h.services().context->identifier); }
Answer shell_version(Host&, const json::Value&) {
  return json_text(fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                               gtk_get_micro_version(), webkit_get_major_version(), webkit_get_minor_version(),
                               webkit_get_micro_version()));
}
Answer bundle(Host&, const json::Value&) { return json_text(bundle_type()); }
Answer supports_multiple_windows(Host&, const json::Value&) { return std::string("true"); }

Answer register_listener(Host&, const json::Value& args) {
  auto event = required_text(args, "event");
  if (!event) return std::unexpected(event.error());
  const std::uint64_t id = next_listener++;
  listeners().emplace(*event, id);
  return fmt::format("{}", id);
}

Answer remove_listener(Host&, const json::Value& args) {
  auto event = required_text(args, "event");
  if (!event) return std::unexpected(event.error());
  auto id = required_count(args, "id");
  if (!id) return std::unexpected(id.error());
  if (listeners().erase({*event, *id}) == 0) {
    return std::unexpected(fmt::format("no listener {} for the event {}", *id, *event));
  }
  return std::string("null");
}

constexpr Operation kOps[] = {
    {"name", name},
    {"version", version},
    {"identifier", identifier},
    {"shell_version", shell_version},
    {"bundle_type", bundle},
    {"supports_multiple_windows", supports_multiple_windows},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
};

}  // namespace

const Facility& app_facility() {
  static const Facility f{"app", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
