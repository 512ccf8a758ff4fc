// The event facility: the page keeps its own listeners, so listening needs
// nothing here; an emitted event comes back into the page, and one emitted
// to a target only when the target names this window (the only one).
#include "desktop/gtk/facilities/facility.hpp"

#include <fmt/format.h>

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

// Whether the target names this window: a label, or {kind, label} where
// "Any" is every window, "App" the application's own listeners (none in a
// page), and "AnyLabel", "Window", "Webview" and "WebviewWindow" the window
// or web view of that label (this window's web view has its label).
std::expected<bool, std::string> targets(Host& h, const json::Value* target) {
  if (!target) return std::unexpected(invalid_arg("target", "missing"));
  if (target->is_string()) return target->as_string() == h.label();
  const json::Value* kind = target->is_object() ? target->find("kind") : nullptr;
  if (!kind || !kind->is_string()) return std::unexpected(invalid_arg("target", "not a label or a {kind, label} target"));
  const std::string& k = kind->as_string();
  if (k == "Any") return true;
  if (k == "App") return false;
  if (k == "AnyLabel" || k == "Window" || k == "Webview" || k == "WebviewWindow") {
    auto label = required_text(*target, "label");
    if (!label) return std::unexpected(invalid_arg("target", fmt::format("a {} target names no label", k)));
    return *label == h.label();
  }
  return std::unexpected(invalid_arg("target", fmt::format("{} is not a kind of event target", json_text(k))));
}

Answer emit_to(Host& h, const json::Value& args) {
  auto to_us = targets(h, args.find("target"));
  if (!to_us) return std::unexpected(to_us.error());
  auto event = required_text(args, "event");
  if (!event) return std::unexpected(event.error());
  if (*to_us) return emit(h, args);
  return std::string("null");
}

constexpr Operation kOps[] = {{"listen", listen}, {"unlisten", listen}, {"emit", emit}, {"emit_to", emit_to}};

}  // namespace

const Facility& event_facility() {
  static const Facility f{"event", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
