/*
 * Decides whether a caller may use a named operation. The constant lists below are turned once
 * into a table from operation name to grants, and a check looks up the name and keeps the grants
 * that fit the caller's origin and labels. One fitting grant is enough, and a name without an
 * entry is refused. Since the table does not change after it is built, granting or withdrawing an
 * operation means editing a list here.
 */
#include "desktop/window/permissions.hpp"

#include <array>

#include <fmt/format.h>

namespace zazuv::permissions {

namespace {

// The default sets the grant takes over, by facility; the window set holds
// its 28 queries (the internal maximise toggle among them).
constexpr std::string_view kApplication[] = {
    "app.bundle_type", "app.identifier", "app.name", "app.register_listener", "app.remove_listener",
    "app.supports_multiple_windows", "app.shell_version", "app.version"};
constexpr std::string_view kDialogs[] = {"dialog.message", "dialog.open", "dialog.save"};
constexpr std::string_view kEvents[] = {"event.emit", "event.emit_to", "event.listen", "event.unlisten"};
constexpr std::string_view kImages[] = {"image.from_bytes", "image.from_path", "image.new", "image.pixels",
                                        "image.size"};
// Names are compared whole and there is no wildcard for a facility, so a new menu operation stays
// refused until its own name is added.
constexpr std::string_view kMenus[] = {
    "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled",
    "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at",
    "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_help_menu", "menu.set_as_window_menu",
    "menu.set_as_windows_menu", "menu.set_checked", "menu.set_enabled", "menu.set_icon", "menu.set_text",
    "menu.text"};
constexpr std::string_view kPaths[] = {"path.base_name", "path.folder_name", "path.extension", "path.is_absolute",
                                       "path.join", "path.normalise", "path.resolve", "path.resolve_base_folder"};
constexpr std::string_view kResources[] = {"resources.close"};
constexpr std::string_view kStore[] = {"store.clear", "store.delete", "store.entries", "store.get", "store.get_store",
                                       "store.has", "store.keys", "store.length", "store.load", "store.reload",
                                       "store.reset", "store.save", "store.set", "store.values"};
constexpr std::string_view kTray[] = {"tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon",
                                      "tray.set_icon_as_template", "tray.set_menu", "tray.set_menu_on_left_click",
                                      "tray.set_temp_folder", "tray.set_title", "tray.set_tooltip",
                                      "tray.set_visible", "tray.set_icon_with_template"};
constexpr std::string_view kWebview[] = {"webview.list_all", "webview.position", "webview.size",
                                         "webview.toggle_devtools"};
constexpr std::string_view kWindowState[] = {"window_state.file_name", "window_state.restore", "window_state.save"};
// The names must be spelled exactly as they are called; a misspelled one grants nothing and raises
// no error.
constexpr std::string_view kWindowQueries[] = {
    "window.list_all", "window.scale_factor", "window.inner_position", "window.outer_position", "window.inner_size",
    "window.outer_size", "window.is_full_screen", "window.is_minimised", "window.is_maximised", "window.is_focused",
    "window.is_decorated", "window.is_resizable", "window.is_maximisable", "window.is_minimisable",
    "window.is_closable", "window.is_visible", "window.is_enabled", "window.title", "window.current_monitor",
    "window.primary_monitor", "window.monitor_at_point", "window.available_monitors", "window.cursor_position",
    "window.theme", "window.is_always_on_top", "window.activity_name", "window.scene_identifier",
    "window.internal_toggle_maximise"};
// Granted beyond the window's default set, for the frameless window's own
// title bar and edges.
constexpr std::string_view kWindowExtra[] = {"window.close", "window.destroy", "window.minimise",
                                             "window.toggle_maximise", "window.is_maximised",
                                             "window.start_dragging", "window.start_resize_dragging",
                                             "window.set_full_screen"};

Authority resolve() {
  Authority a;
  // One grant serves every listed operation: local callers only, under the label "main". The list
  // left empty matches nothing, which does no harm because a match in either the window or the
  // webview list suffices.
  const Grant grant{true, {"main"}, {}};
  auto add = [&](std::span<const std::string_view> ops) {
    // A name in two lists collects two equal grants, as "window.is_maximised" does. The check only
    // asks whether there is one, so its outcome stays the same.
    for (std::string_view op : ops) a.allowed[std::string(op)].push_back(grant);
  };
  // The order of these calls does not affect what is allowed; a list left out here would have its
  // operations refused.
  add(kPaths);
  add(kEvents);
  add(kWindowQueries);
  add(kWebview);
  add(kApplication);
  add(kImages);
  add(kResources);
  add(kMenus);
  add(kTray);
  add(kDialogs);
  add(kStore);
  add(kWindowState);
  add(kWindowExtra);
  return a;
}

bool pattern_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& p : patterns) {
    // "*" counts only as a whole pattern and then fits every label. "main*" would fit just a label
    // spelled that way, and an empty list fits none.
    if (p == "*" || p == label) return true;
  }
  return false;
}

}  // namespace

const Authority& authority() {
  // Built on the first call, which the language makes safe across threads, and kept until the
  // program ends, so callers may hold on to its address.
  static const Authority resolved = resolve();
  return resolved;
}

// "store.get" is a facility call and a name without a dot is not. This looks at the form only; the
// name may still be missing from the table.
bool is_facility_call(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::vector<Grant> matching_grants(const Authority& authority, std::string_view name, const Caller& caller) {
  std::vector<Grant> out;
  auto it = authority.allowed.find(name);
  if (it == authority.allowed.end()) return out;
  for (const Grant& g : it->second) {
    // The origin is tested before the labels, so a page from elsewhere gets no local-only grant
    // even when it is shown in the window "main".
    if (g.local_only && !caller.local_origin) continue;
    if (pattern_matches(g.windows, caller.window_label) || pattern_matches(g.webviews, caller.webview_label)) {
      out.push_back(g);
    }
  }
  return out;
}

// No value means allowed. The refusal text is the same for an unknown name, a wrong label and a
// foreign origin, so it does not tell which condition failed.
std::optional<std::string> check(const Authority& authority, std::string_view name, const Caller& caller) {
  if (!matching_grants(authority, name, caller).empty()) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace zazuv::permissions
