// The window facility: the queries of the one window, its monitors and the
// pointer, and the few changes its own title bar and edges make. Positions
// and sizes are in physical pixels (GDK's logical ones times the scale
// factor), as the interface expects them.
#include <cmath>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

// The success answer of operations that have nothing to tell: the JSON text null, not an error.
Answer null() { return std::string("null"); }
// The bool parameter also takes the masked GdkWindowState tests below: a non-zero bit of whatever
// value turns into true.
Answer flag(bool b) { return std::string(b ? "true" : "false"); }

int scale_of(Host& h) { return gtk_widget_get_scale_factor(GTK_WIDGET(h.gtk_window())); }

// Before the window is realised it has no GdkWindow. The empty state then makes every flag read
// from it false.
GdkWindowState state_of(Host& h) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.gtk_window()));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Both helpers print what they get, so the caller must have applied the scale factor already.
std::string position_json(long x, long y) { return fmt::format(R"({{"x":{},"y":{}}})", x, y); }
std::string size_json(long width, long height) { return fmt::format(R"({{"width":{},"height":{}}})", width, height); }

// Takes null for "no such monitor" and gives the JSON null. Each monitor is scaled by its own
// factor, not by the window's: a logical size of 1920 by 1080 at factor 2 is given as 3840 by
// 2160. The work area is the part of the monitor left over by panels and docks.
std::string monitor_json(GdkMonitor* m) {
  if (!m) return "null";
  const int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle g;
  GdkRectangle work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  // GDK may know no model name; the name is then null, not an empty string.
  const char* model = gdk_monitor_get_model(m);
  return fmt::format(R"({{"name":{},"position":{},"size":{},"scale_factor":{},"work_area":{{"position":{},"size":{}}}}})",
                     model ? json_text(model) : "null", position_json(long{g.x} * s, long{g.y} * s),
                     size_json(long{g.width} * s, long{g.height} * s), s, position_json(long{work.x} * s, long{work.y} * s),
                     size_json(long{work.width} * s, long{work.height} * s));
}

GdkDisplay* display_of(Host& h) { return gtk_widget_get_display(GTK_WIDGET(h.gtk_window())); }

Answer list_all(Host& h, const json::Value&) {
  return fmt::format("[{}]", json_text(h.label()));
}
Answer title(Host& h, const json::Value&) {
  // A window without a title gives a null pointer, which is answered as the empty string.
  const char* t = gtk_window_get_title(h.gtk_window());
  return json_text(t ? t : "");
}
Answer scale_factor(Host& h, const json::Value&) { return fmt::format("{}", scale_of(h)); }

// The origin of the window's own GdkWindow on the screen, without the frame a window manager draws
// around it. An unrealised window answers 0, 0.
Answer inner_position(Host& h, const json::Value&) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.gtk_window()));
  int x = 0;
  int y = 0;
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  const int s = scale_of(h);
  return position_json(long{x} * s, long{y} * s);
}
// The frame extents include the window manager's title bar and borders, so this point lies at or
// above and to the left of inner_position when there is such a frame.
Answer outer_position(Host& h, const json::Value&) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.gtk_window()));
  GdkRectangle frame{0, 0, 0, 0};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale_of(h);
  return position_json(long{frame.x} * s, long{frame.y} * s);
}
Answer inner_size(Host& h, const json::Value&) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(h.gtk_window(), &width, &height);
  const int s = scale_of(h);
  return size_json(long{width} * s, long{height} * s);
}
Answer outer_size(Host& h, const json::Value& args) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.gtk_window()));
  // Without a GdkWindow no frame can be asked for, so the inner size stands in for the outer one.
  if (!gdk) return inner_size(h, args);
  GdkRectangle frame{0, 0, 0, 0};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale_of(h);
  return size_json(long{frame.width} * s, long{frame.height} * s);
}

// Full screen, iconified and kept above are read from the GdkWindow's state bits; the other flags
// ask the GTK widget, which can answer before the window is realised.
Answer is_full_screen(Host& h, const json::Value&) { return flag(state_of(h) & GDK_WINDOW_STATE_FULLSCREEN); }
Answer is_minimised(Host& h, const json::Value&) { return flag(state_of(h) & GDK_WINDOW_STATE_ICONIFIED); }
Answer is_maximised(Host& h, const json::Value&) { return flag(gtk_window_is_maximized(h.gtk_window())); }
Answer is_focused(Host& h, const json::Value&) { return flag(gtk_window_is_active(h.gtk_window())); }
Answer is_decorated(Host& h, const json::Value&) { return flag(gtk_window_get_decorated(h.gtk_window())); }
Answer is_resizable(Host& h, const json::Value&) { return flag(gtk_window_get_resizable(h.gtk_window())); }
// GTK can take neither button away from a resizable window but maximise.
Answer is_maximisable(Host& h, const json::Value&) { return flag(gtk_window_get_resizable(h.gtk_window())); }
Answer is_minimisable(Host&, const json::Value&) { return flag(true); }
Answer is_closable(Host& h, const json::Value&) { return flag(gtk_window_get_deletable(h.gtk_window())); }
Answer is_visible(Host& h, const json::Value&) { return flag(gtk_widget_get_visible(GTK_WIDGET(h.gtk_window()))); }
Answer is_enabled(Host& h, const json::Value&) { return flag(gtk_widget_get_sensitive(GTK_WIDGET(h.gtk_window()))); }
Answer is_always_on_top(Host& h, const json::Value&) { return flag(state_of(h) & GDK_WINDOW_STATE_ABOVE); }
// Names of phone systems' scenes and activities: a desktop window has none.
Answer activity_name(Host&, const json::Value&) { return null(); }
Answer scene_identifier(Host&, const json::Value&) { return null(); }

// An unrealised window is on no monitor and answers null.
Answer current_monitor(Host& h, const json::Value&) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(h.gtk_window()));
  return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(h), gdk)) : std::string("null");
}
Answer primary_monitor(Host& h, const json::Value&) {
  // GDK may have no primary monitor to name; monitor_json turns that null pointer into the JSON
  // null.
  return monitor_json(gdk_display_get_primary_monitor(display_of(h)));
}
Answer available_monitors(Host& h, const json::Value&) {
  GdkDisplay* d = display_of(h);
  std::string out = "[";
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    // The comma goes before every entry but the first, so a display with no monitors gives a valid
    // empty array.
    if (i) out += ",";
    out += monitor_json(gdk_display_get_monitor(d, i));
  }
  return out + "]";
}
// The monitor that holds the point (physical pixels), or none.
Answer monitor_at_point(Host& h, const json::Value& args) {
  // Both coordinates are required, and the error for x is given first when both are missing.
  auto x = required_number(args, "x");
  if (!x) return std::unexpected(x.error());
  auto y = required_number(args, "y");
  if (!y) return std::unexpected(y.error());
  GdkDisplay* d = display_of(h);
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    const int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // The left and top edges belong to the monitor, the right and bottom ones do not, so
    // neighbours never both claim a point. With two monitors 1920 wide side by side at scale 1, x
    // 1919 is on the first and x 1920 on the second.
    if (*x >= double(g.x) * s && *x < double(g.x + g.width) * s && *y >= double(g.y) * s &&
        *y < double(g.y + g.height) * s) {
      return monitor_json(m);
    }
  }
  // A point outside every monitor is an ordinary answer, not an error.
  return null();
}

// Null when the display has no seat, or the seat no pointer; both callers turn that into an error
// text.
GdkDevice* pointer_of(Host& h) {
  GdkSeat* seat = gdk_display_get_default_seat(display_of(h));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

Answer cursor_position(Host& h, const json::Value&) {
  GdkDevice* pointer = pointer_of(h);
  if (!pointer) return std::unexpected(std::string("this display has no pointer"));
  int x = 0;
  int y = 0;
  // The position is in logical screen coordinates; the null argument leaves out the screen, which
  // is not needed here. The window's scale factor then makes it physical.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = scale_of(h);
  return position_json(long{x} * s, long{y} * s);
}

Answer theme(Host& h, const json::Value&) { return json_text(colour_scheme(h)); }

Answer minimise(Host& h, const json::Value&) {
  gtk_window_iconify(h.gtk_window());
  return null();
}
Answer toggle_maximise(Host& h, const json::Value&) {
  // Reads the state from GTK at the time of the call, so it also follows a change made through the
  // window manager.
  if (gtk_window_is_maximized(h.gtk_window())) gtk_window_unmaximize(h.gtk_window()); else gtk_window_maximize(h.gtk_window());
  return null();
}
Answer set_full_screen(Host& h, const json::Value& args) {
  if (bool_arg(args, "value")) gtk_window_fullscreen(h.gtk_window()); else gtk_window_unfullscreen(h.gtk_window());
  return null();
}
// The answer goes first: the page may be gone once the window is.
void close(Host& h, const json::Value&, Respond respond) {
  respond(std::string("null"));
  // Saved while the widgets still exist. The close request below also passes through the window's
  // delete-event, where the state is saved again.
  h.save_state();
  gtk_window_close(h.gtk_window());
}
void destroy(Host& h, const json::Value&, Respond respond) {
  respond(std::string("null"));
  // Destroying the widget sends no delete-event, so the state has to be saved here, before the
  // window is taken apart.
  h.save_state();
  gtk_widget_destroy(GTK_WIDGET(h.gtk_window()));
}

// The match is exact: "north_west" is found, while "NorthWest" or an empty name gives no edge.
std::optional<GdkWindowEdge> edge_of(std::string_view name) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"north_west", GDK_WINDOW_EDGE_NORTH_WEST}, {"north", GDK_WINDOW_EDGE_NORTH},
      {"north_east", GDK_WINDOW_EDGE_NORTH_EAST}, {"west", GDK_WINDOW_EDGE_WEST},
      {"east", GDK_WINDOW_EDGE_EAST},             {"south_west", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"south", GDK_WINDOW_EDGE_SOUTH},           {"south_east", GDK_WINDOW_EDGE_SOUTH_EAST}};
  for (const auto& [n, e] : kEdges) {
    if (n == name) return e;
  }
  return std::nullopt;
}

// The pointer's place and the current time stand in for the mouse event
// that started the drag in the page.
Answer drag(Host& h, const json::Value& args, bool resize) {
  // Shared by both drag operations. The window manager takes over the pointer once the drag
  // begins, so the answer tells only that the drag was asked for, not that it ended.
  GdkDevice* pointer = pointer_of(h);
  if (!pointer) return std::unexpected(std::string("no pointer to drag with"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (!resize) {
    // Button 1 is the primary mouse button. The coordinates stay in GDK's logical root pixels, as
    // GTK expects, and must not be multiplied by the scale factor.
    gtk_window_begin_move_drag(h.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    return null();
  }
  // The edge is read only for a resize, so a plain move needs no argument at all.
  auto edge = edge_of(text_arg(args, "edge"));
  if (!edge) return std::unexpected(invalid_arg("edge", "not a window edge"));
  gtk_window_begin_resize_drag(h.gtk_window(), *edge, 1, x, y, GDK_CURRENT_TIME);
  return null();
}
Answer start_dragging(Host& h, const json::Value& args) { return drag(h, args, false); }
Answer start_resize_dragging(Host& h, const json::Value& args) { return drag(h, args, true); }

// Most entries answer at once through their first function. close and destroy leave it null and
// fill the second, which gets a Respond to call, because they must answer before the window goes.
// MainWindow::facility tests the first function to choose between the two.
constexpr Operation kOps[] = {
    {"list_all", list_all},
    {"title", title},
    {"scale_factor", scale_factor},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"is_full_screen", is_full_screen},
    {"is_minimised", is_minimised},
    {"is_maximised", is_maximised},
    {"is_focused", is_focused},
    {"is_decorated", is_decorated},
    {"is_resizable", is_resizable},
    {"is_maximisable", is_maximisable},
    {"is_minimisable", is_minimisable},
    {"is_closable", is_closable},
    {"is_visible", is_visible},
    {"is_enabled", is_enabled},
    {"is_always_on_top", is_always_on_top},
    {"activity_name", activity_name},
    {"scene_identifier", scene_identifier},
    {"current_monitor", current_monitor},
    {"primary_monitor", primary_monitor},
    {"monitor_at_point", monitor_at_point},
    {"available_monitors", available_monitors},
    {"cursor_position", cursor_position},
    {"theme", theme},
    {"minimise", minimise},
    {"toggle_maximise", toggle_maximise},
    {"internal_toggle_maximise", toggle_maximise},
    {"set_full_screen", set_full_screen},
    {"close", nullptr, close},
    {"destroy", nullptr, destroy},
    {"start_dragging", start_dragging},
    {"start_resize_dragging", start_resize_dragging},
};

}  // namespace

const Facility& window_facility() {
  // Built at the first call and kept for the life of the program, so the reference may be held.
  static const Facility f{"window", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
