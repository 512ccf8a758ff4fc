#include "shell/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

#include "shell/browser.hpp"

namespace zazuv::lib {

namespace {

// Long enough for a file manager that the bus starts on demand.
constexpr int kCallTimeoutMs = 5000;

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(char* s) const { g_free(s); }
};

// True when a file manager took the call.
bool show_items(const std::filesystem::path& item) {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, Unref> error(raw_error);
  if (!bus) return false;
  std::unique_ptr<char, Unref> uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
  if (!uri) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  std::unique_ptr<GVariant, Unref> answer(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &raw_error));
  error.reset(raw_error);
  return answer != nullptr;
}

}  // namespace

std::expected<void, IoError> show_in_file_manager(const std::filesystem::path& item) {
  if (show_items(item)) return {};
  // The folder that holds the item; the root stands for itself.
  std::filesystem::path folder = item.parent_path();
  if (folder.empty()) folder = item;
  return open_in_browser(folder.string());
}

}  // namespace zazuv::lib
