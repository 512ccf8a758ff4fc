// The tray facility: a StatusNotifierItem per tray, through
// libayatana-appindicator, with a menu built from a page's menu. Where no
// StatusNotifierWatcher is on the session bus the desktop shows no tray
// icons, and making a tray says so instead of pretending.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "desktop/gtk/facilities/menu_model.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoTray = "no tray on this desktop: no StatusNotifierWatcher is on the session bus";

std::uint64_t next_icon = 1;
std::uint64_t next_tray = 1;

class Tray final : public Resource {
 public:
  Tray(Host& host, std::string id, AppIndicator* indicator) : host(&host), id(std::move(id)), indicator(indicator) {}
  ~Tray() override {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_signal_handlers_disconnect_by_data(indicator, this);
    g_object_unref(indicator);
    if (gtk_menu) g_object_unref(gtk_menu);
    drop_icon_file();
  }
  std::string_view kind() const override { return "tray"; }

  void drop_icon_file() {
    if (icon_file.empty()) return;
    std::error_code ec;
    fs::remove(icon_file, ec);
    icon_file.clear();
  }

  Host* host;  // the window whose resources hold the tray
  std::string id;
  AppIndicator* indicator;
  std::shared_ptr<MenuNode> menu;
  GtkWidget* gtk_menu = nullptr;
  fs::path temp_folder;
  fs::path icon_file;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

bool tray_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  bool present = false;
  if (answer) {
    gboolean has = FALSE;
    g_variant_get(answer, "(b)", &has);
    present = has;
    g_variant_unref(answer);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return present;
}

// ---- clicks on the icon -----------------------------------------------------------

// The tray host tells an item of a click by a method call on the item's
// object: Activate for a plain click (hosts that open the menu on a plain
// click send none), SecondaryActivate or Ayatana's own variant for a middle
// click. The indicator library answers these itself (Activate with an
// error, so the host falls back to the menu), so a filter on the bus
// connection only watches them go by. Scrolls come as the indicator's own
// signal.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr std::string_view kTrayEvent = "zazuv://tray";

// The indicator's object path: its id with every character but ASCII
// letters, digits and "_" made "_", under the library's folder.
std::string item_path(std::string_view id) {
  std::string clean(id);
  for (char& c : clean) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "/org/ayatana/NotificationItem/" + clean;
}

// The trays by object path, read on the GTK thread only.
std::map<std::string, std::weak_ptr<Tray>>& trays_by_path() {
  static std::map<std::string, std::weak_ptr<Tray>> trays;
  return trays;
}

struct Click {
  std::string path;
  std::string button;
  int x = 0;
  int y = 0;
};

void tell_click(const Click& c) {
  auto it = trays_by_path().find(c.path);
  auto tray = it == trays_by_path().end() ? nullptr : it->second.lock();
  if (!tray) return;
  tray->host->emit(kTrayEvent,
                   fmt::format(R"({{"id":{},"type":"Click","button":"{}","buttonState":"Up","position":{{"x":{},"y":{}}}}})",
                               json_text(tray->id), c.button, c.x, c.y));
}

// On GDBus's worker thread: nothing is changed, the click is handed over.
GDBusMessage* watch_clicks(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (g_strcmp0(g_dbus_message_get_interface(message), kItemInterface) != 0) return message;
  const std::string_view member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
  const bool plain = member == "Activate";
  if (!plain && member != "SecondaryActivate" && member != "XAyatanaSecondaryActivate") return message;
  auto* click = new Click{g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "",
                          plain ? "Left" : "Middle"};
  GVariant* body = g_dbus_message_get_body(message);
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) g_variant_get(body, "(ii)", &click->x, &click->y);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        tell_click(*static_cast<Click*>(data));
        return G_SOURCE_REMOVE;
      },
      click, [](gpointer data) { delete static_cast<Click*>(data); });
  return message;
}

void watch_clicks_once() {
  static bool watching = false;
  if (watching) return;
  // The shared session connection, which the indicator library uses too.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_add_filter(bus, watch_clicks, nullptr, nullptr);
    watching = true;  // the filter keeps the connection for the process's life
  }
}

void on_scroll(AppIndicator*, gint delta, guint direction, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  const char* way = direction == GDK_SCROLL_UP     ? "up"
                    : direction == GDK_SCROLL_DOWN ? "down"
                    : direction == GDK_SCROLL_LEFT ? "left"
                                                   : "right";
  t->host->emit(kTrayEvent, fmt::format(R"({{"id":{},"type":"Scroll","delta":{},"direction":"{}"}})",
                                        json_text(t->id), delta, way));
}

std::expected<std::shared_ptr<Tray>, std::string> tray_of(Host& h, const json::Value& args) {
  return h.resources().get<Tray>(args, "rid", "a tray");
}

std::shared_ptr<Tray> tray_by_id(Host& h, std::string_view id) {
  for (const auto& [rid, r] : h.resources().all()) {
    if (auto t = std::dynamic_pointer_cast<Tray>(r); t && t->id == id) return t;
  }
  return nullptr;
}

fs::path temp_folder_of(const Tray& t) {
  if (!t.temp_folder.empty()) return t.temp_folder;
  return fs::path(g_get_user_runtime_dir()) / "zazuv-tray";
}

// An image resource is written as a PNG the tray host can read; a text is a
// themed icon's name.
std::optional<std::string> apply_icon(Host& h, Tray& t, const json::Value* icon) {
  if (!icon || icon->is_null()) {
    t.drop_icon_file();
    app_indicator_set_icon_full(t.indicator, h.services().context->identifier.c_str(), "");
    return std::nullopt;
  }
  if (icon->is_string()) {
    t.drop_icon_file();
    app_indicator_set_icon_full(t.indicator, icon->as_string().c_str(), "");
    return std::nullopt;
  }
  json::Value holder = json::Value::object();
  holder.add("icon", *icon);
  auto image = h.resources().get<Image>(holder, "icon", "an image");
  if (!image) return image.error();
  const fs::path folder = temp_folder_of(t);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fmt::format("{}: {}", folder.string(), ec.message());
  // A new name for every icon, so that the host reads it again.
  const std::string name = fmt::format("zazuv-tray-{}-{}", getpid(), next_icon++);
  const fs::path file = folder / (name + ".png");
  GdkPixbuf* pb = (*image)->pixbuf();
  GError* error = nullptr;
  const bool saved = pb && gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
  if (pb) g_object_unref(pb);
  if (!saved) {
    std::string why = error ? error->message : "the picture could not be made";
    if (error) g_error_free(error);
    return fmt::format("{}: {}", file.string(), why);
  }
  t.drop_icon_file();
  t.icon_file = file;
  app_indicator_set_icon_theme_path(t.indicator, folder.c_str());
  app_indicator_set_icon_full(t.indicator, name.c_str(), "");
  return std::nullopt;
}

// The indicator always has a menu: the tray host shows nothing without one.
void apply_menu(Host& h, Tray& t) {
  GtkWidget* menu = t.menu ? build_gtk_menu(h, t.menu, nullptr) : gtk_menu_new();
  g_object_ref_sink(menu);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(t.indicator, GTK_MENU(menu));
  if (t.gtk_menu) g_object_unref(t.gtk_menu);
  t.gtk_menu = menu;
}

Answer new_tray(Host& h, const json::Value& args) {
  if (!tray_host_present()) return std::unexpected(std::string(kNoTray));
  std::string id = text_arg(args, "id");
  if (id.empty()) id = fmt::format("zazuv-tray-{}", next_tray++);
  if (tray_by_id(h, id)) return std::unexpected(fmt::format("a tray with the id {} exists already", json_text(id)));
  std::shared_ptr<MenuNode> menu;
  if (const json::Value* m = args.find("menu"); m && !m->is_null()) {
    auto found = menu_of(h, args, "menu");
    if (!found) return std::unexpected(found.error());
    menu = *found;
  }
  AppIndicator* indicator = app_indicator_new(id.c_str(), h.services().context->identifier.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto tray = std::make_shared<Tray>(h, id, indicator);
  watch_clicks_once();
  trays_by_path()[item_path(id)] = tray;
  g_signal_connect(indicator, "scroll-event", G_CALLBACK(on_scroll), tray.get());
  tray->menu = menu;
  if (const std::string folder = text_arg(args, "tempDirPath"); !folder.empty()) tray->temp_folder = folder;
  if (auto failed = apply_icon(h, *tray, args.find("icon"))) return std::unexpected(*failed);
  tray->icon_as_template = bool_arg(args, "iconAsTemplate");
  tray->menu_on_left_click = bool_arg(args, "menuOnLeftClick", true);
  if (const std::string title = text_arg(args, "title"); !title.empty()) app_indicator_set_label(indicator, title.c_str(), "");
  // The tooltip is the item's title, which tray hosts show on hovering.
  app_indicator_set_title(indicator, text_arg(args, "tooltip", h.services().context->product_name).c_str());
  apply_menu(h, *tray);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  const std::uint64_t rid = h.resources().add(tray);
  return fmt::format(R"({{"rid":{},"id":{}}})", rid, json_text(id));
}

Answer get_by_id(Host& h, const json::Value& args) {
  auto id = required_text(args, "id");
  if (!id) return std::unexpected(id.error());
  auto t = tray_by_id(h, *id);
  return t ? fmt::format("{}", *h.resources().id_of(t.get())) : std::string("null");
}

Answer remove_by_id(Host& h, const json::Value& args) {
  auto id = required_text(args, "id");
  if (!id) return std::unexpected(id.error());
  auto t = tray_by_id(h, *id);
  if (!t) return std::string("false");
  h.resources().close(*h.resources().id_of(t.get()));
  return std::string("true");
}

#define ZAZUV_TRAY_OR_ERROR(t)  \
  auto t = tray_of(h, args);    \
  if (!t) return std::unexpected(t.error())

Answer set_icon(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  if (auto failed = apply_icon(h, **t, args.find("icon"))) return std::unexpected(*failed);
  return std::string("null");
}

// The template look of an icon belongs to another desktop's menu bar; the
// flag is kept so that the page reads back what it set.
Answer set_icon_as_template(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  auto as_template = required_bool(args, "asTemplate");
  if (!as_template) return std::unexpected(as_template.error());
  (*t)->icon_as_template = *as_template;
  return std::string("null");
}

Answer set_icon_with_template(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  if (auto failed = apply_icon(h, **t, args.find("icon"))) return std::unexpected(*failed);
  (*t)->icon_as_template = bool_arg(args, "asTemplate");
  return std::string("null");
}

Answer set_menu(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  std::shared_ptr<MenuNode> menu;
  if (const json::Value* m = args.find("menu"); m && !m->is_null()) {
    auto found = menu_of(h, args, "menu");
    if (!found) return std::unexpected(found.error());
    menu = *found;
  }
  (*t)->menu = menu;
  apply_menu(h, **t);
  return std::string("null");
}

// A StatusNotifierItem's host opens the menu on any click.
Answer set_menu_on_left_click(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  auto on_left = required_bool(args, "onLeft");
  if (!on_left) return std::unexpected(on_left.error());
  (*t)->menu_on_left_click = *on_left;
  return std::string("null");
}

Answer set_temp_folder(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  const std::string path = text_arg(args, "path");
  if (!path.empty() && !fs::path(path).is_absolute()) return std::unexpected(invalid_arg("path", "not an absolute path"));
  (*t)->temp_folder = path;
  return std::string("null");
}

Answer set_title(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  app_indicator_set_label((*t)->indicator, text_arg(args, "title").c_str(), "");
  return std::string("null");
}

Answer set_tooltip(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  app_indicator_set_title((*t)->indicator, text_arg(args, "tooltip").c_str());
  return std::string("null");
}

Answer set_visible(Host& h, const json::Value& args) {
  ZAZUV_TRAY_OR_ERROR(t);
  auto visible = required_bool(args, "visible");
  if (!visible) return std::unexpected(visible.error());
  app_indicator_set_status((*t)->indicator, *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return std::string("null");
}

#undef ZAZUV_TRAY_OR_ERROR

constexpr Operation kOps[] = {
    {"new", new_tray},
    {"get_by_id", get_by_id},
    {"remove_by_id", remove_by_id},
    {"set_icon", set_icon},
    {"set_icon_as_template", set_icon_as_template},
    {"set_icon_with_template", set_icon_with_template},
    {"set_menu", set_menu},
    {"set_menu_on_left_click", set_menu_on_left_click},
    {"set_temp_folder", set_temp_folder},
    {"set_title", set_title},
    {"set_tooltip", set_tooltip},
    {"set_visible", set_visible},
};

}  // namespace

void refresh_tray_menus(Host& h) {
  for (const auto& [rid, r] : h.resources().all()) {
    if (auto t = std::dynamic_pointer_cast<Tray>(r); t && t->menu) {
      if (!h.resources().id_of(t->menu.get())) t->menu.reset();
      apply_menu(h, *t);
    }
  }
}

const Facility& tray_facility() {
  static const Facility f{"tray", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
