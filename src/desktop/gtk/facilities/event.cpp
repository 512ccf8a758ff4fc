// The event facility: the page keeps its own listeners, so listening needs
// nothing here; an emitted event comes back into the page.
#include "desktop/gtk/facilities/facility.hpp"

namespace zazuv::desktop::facilities {

namespace {

Answer listen(Host&, const json::Value&) { return std::string("null"); }

Answer emit(Host& h, const json::Value& args) {
  auto event = required_text(args, "event");
  if (!event) return std::unexpected(event.error());
  const json::Value* payload = args.find("payload");
  h.emit(*event, payload ? json_of(*payload) : "null");
  return std::string("null");
}

constexpr Operation kOps[] = {{"listen", listen}, {"unlisten", listen}, {"emit", emit}, {"emit_to", emit}};

}  // namespace

const Facility& event_facility() {
  static const Facility f{"event", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
