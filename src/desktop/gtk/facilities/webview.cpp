// The web-view facility: the one web view's place and size in its window,
// the list of web views, and the WebKit inspector.
#include <fmt/format.h>

#include "desktop/gtk/facilities/facility.hpp"

namespace zazuv::desktop::facilities {

namespace {

// Read in GTK's logical pixels. The struct starts at zero, and position and size multiply it by
// the scale factor before it leaves this file.
GtkAllocation allocation_of(Host& h) {
  GtkAllocation a{0, 0, 0, 0};
  gtk_widget_get_allocation(GTK_WIDGET(h.web_view()), &a);
  return a;
}

// Answers in physical pixels: a view at x 0, y 30 on a display of scale 2 is reported as
// {"x":0,"y":60}. Widening to long first keeps the product out of int range trouble.
Answer position(Host& h, const json::Value&) {
  const GtkAllocation a = allocation_of(h);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(h.web_view()));
  return fmt::format(R"({{"x":{},"y":{}}})", long{a.x} * s, long{a.y} * s);
}

Answer size(Host& h, const json::Value&) {
  const GtkAllocation a = allocation_of(h);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(h.web_view()));
  return fmt::format(R"({{"width":{},"height":{}}})", long{a.width} * s, long{a.height} * s);
}

Answer list_all(Host& h, const json::Value&) {
  // There is one view in one window, so the same label serves for both and the array has one
  // entry.
  return fmt::format(R"([{{"label":{},"windowLabel":{}}}])", json_text(h.label()), json_text(h.label()));
}

// The developer extras are switched on only for as long as the inspector
// is shown.
Answer toggle_devtools(Host& h, const json::Value&) {
  WebKitWebView* view = h.web_view();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // The flag is a non-null pointer kept on the view itself, so it needs no field in the host.
  const bool shown = g_object_get_data(G_OBJECT(view), "zazuv-inspector-shown") != nullptr;
  if (shown) {
    webkit_web_inspector_close(inspector);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_object_set_data(G_OBJECT(view), "zazuv-inspector-shown", nullptr);
    return std::string("false");
  }
  // The extras must be on before the inspector is asked to show, since WebKit offers no inspector
  // without them.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // The mark on the inspector keeps the handler from being connected again at each toggle. The
  // handler clears the shown flag when the inspector is closed by other means, so the next toggle
  // opens it instead of closing it again.
  if (!g_object_get_data(G_OBJECT(inspector), "zazuv-watched")) {
    g_object_set_data(G_OBJECT(inspector), "zazuv-watched", GINT_TO_POINTER(1));
    g_signal_connect(inspector, "closed", G_CALLBACK((+[](WebKitWebInspector*, gpointer v) {
                       g_object_set_data(G_OBJECT(v), "zazuv-inspector-shown", nullptr);
                     })),
                     view);
  }
  webkit_web_inspector_show(inspector);
  g_object_set_data(G_OBJECT(view), "zazuv-inspector-shown", GINT_TO_POINTER(1));
  return std::string("true");
}

constexpr Operation kOps[] = {
    {"position", position}, {"size", size}, {"list_all", list_all}, {"toggle_devtools", toggle_devtools}};

}  // namespace

const Facility& webview_facility() {
  static const Facility f{"webview", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
