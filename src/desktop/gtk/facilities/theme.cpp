// The desktop's colour scheme, asked where the desktop keeps it: the
// freedesktop Settings portal first (every desktop that runs one answers
// for itself there, sandboxed or not), then GNOME's own setting, then what
// GTK was told. The window follows changes of each and tells the page.
#include <string>

#include <gio/gio.h>

#include "desktop/gtk/facilities/facility.hpp"

namespace zazuv::desktop::facilities {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kScheme = "color-scheme";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
constexpr std::string_view kThemeChanged = "zazuv://theme-changed";
// A portal that is there answers at once; one that hangs must not hold the
// window up.
constexpr int kPortalTimeoutMs = 1000;

enum class Scheme { none, dark, light };

// The portal's number: 1 dark, 2 light, 0 (or anything else) no preference.
Scheme from_portal_value(GVariant* v) {
  // Read wraps the value in one more variant than ReadOne.
  GVariant* inner = v;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    if (inner != v) g_variant_unref(inner);
    inner = next;
  }
  Scheme s = Scheme::none;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 n = g_variant_get_uint32(inner);
    s = n == 1 ? Scheme::dark : n == 2 ? Scheme::light : Scheme::none;
  }
  if (inner && inner != v) g_variant_unref(inner);
  return s;
}

Scheme portal_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return Scheme::none;
  Scheme s = Scheme::none;
  // ReadOne is the newer call; an older portal has only Read.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, method,
                                                   g_variant_new("(ss)", kAppearance, kScheme), G_VARIANT_TYPE("(v)"),
                                                   G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &error);
    if (answer) {
      GVariant* v = g_variant_get_child_value(answer, 0);
      s = from_portal_value(v);
      g_variant_unref(v);
      g_variant_unref(answer);
      break;
    }
    const bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!unknown_method) break;  // no portal, or it has no such setting
  }
  g_object_unref(bus);
  return s;
}

// GNOME's setting, where its schema is installed (with the key).
GSettings* gnome_interface() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeInterface, TRUE) : nullptr;
  if (!schema) return nullptr;
  const bool has = g_settings_schema_has_key(schema, kScheme);
  g_settings_schema_unref(schema);
  return has ? g_settings_new(kGnomeInterface) : nullptr;
}

Scheme gnome_scheme(GSettings* settings) {
  if (!settings) return Scheme::none;
  gchar* value = g_settings_get_string(settings, kScheme);
  const std::string v = value ? value : "";
  g_free(value);
  return v == "prefer-dark" ? Scheme::dark : v == "prefer-light" ? Scheme::light : Scheme::none;
}

bool gtk_prefers_dark(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  for (auto& c : theme_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
}

// The chain after the portal (whose answer the caller has).
std::string_view resolve(Scheme portal, GSettings* gnome, GtkWindow* window) {
  Scheme s = portal;
  if (s == Scheme::none) s = gnome_scheme(gnome);
  if (s == Scheme::none) s = gtk_prefers_dark(window) ? Scheme::dark : Scheme::light;
  return s == Scheme::dark ? "dark" : "light";
}

// One per window, gone with it.
struct ThemeWatch {
  Host* host = nullptr;
  GtkSettings* gtk = nullptr;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  GSettings* gnome = nullptr;
  std::string last;

  void tell(std::string_view now) {
    if (now == last) return;
    last = now;
    host->emit(kThemeChanged, json_text(now));
  }
};

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer data) {
  auto* w = static_cast<ThemeWatch*>(data);
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == kAppearance && std::string_view(key) == kScheme) {
    w->tell(resolve(from_portal_value(value), w->gnome, w->host->gtk_window()));
  }
  g_variant_unref(value);
}

void on_local_setting(gpointer data) {
  auto* w = static_cast<ThemeWatch*>(data);
  w->tell(resolve(portal_scheme(), w->gnome, w->host->gtk_window()));
}

}  // namespace

std::string colour_scheme(Host& h) {
  GSettings* gnome = gnome_interface();
  const std::string_view s = resolve(portal_scheme(), gnome, h.gtk_window());
  if (gnome) g_object_unref(gnome);
  return std::string(s);
}

void watch_theme(Host& h) {
  auto* w = new ThemeWatch;
  w->host = &h;
  w->gnome = gnome_interface();
  w->last = resolve(portal_scheme(), w->gnome, h.gtk_window());
  w->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (w->bus) {
    w->subscription = g_dbus_connection_signal_subscribe(w->bus, kPortal, kSettings, "SettingChanged", kPortalPath,
                                                         kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, w,
                                                         nullptr);
  }
  if (w->gnome) {
    g_signal_connect_swapped(w->gnome, "changed::color-scheme", G_CALLBACK(on_local_setting), w);
  }
  w->gtk = gtk_widget_get_settings(GTK_WIDGET(h.gtk_window()));
  g_signal_connect_swapped(w->gtk, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_local_setting), w);
  g_signal_connect_swapped(w->gtk, "notify::gtk-theme-name", G_CALLBACK(on_local_setting), w);
  g_signal_connect_swapped(h.gtk_window(), "destroy", G_CALLBACK(+[](gpointer data) {
                             auto* w = static_cast<ThemeWatch*>(data);
                             g_signal_handlers_disconnect_by_data(w->gtk, w);
                             if (w->gnome) g_object_unref(w->gnome);
                             if (w->bus) {
                               if (w->subscription) g_dbus_connection_signal_unsubscribe(w->bus, w->subscription);
                               g_object_unref(w->bus);
                             }
                             delete w;
                           }),
                           w);
}

}  // namespace zazuv::desktop::facilities
