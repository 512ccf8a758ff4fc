#pragma once
// The shell's facilities, answered by name the way the command layer
// answers its commands: each facility is a table of its operations, and
// the window only looks the operation up and hands it the call. Every
// operation runs on the GTK thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json/value.hpp"

namespace zazuv::desktop {
struct WindowServices;
}

namespace zazuv::desktop::facilities {

// An operation's answer: the value as JSON text, or the error's text.
using Answer = std::expected<std::string, std::string>;
using Respond = std::function<void(Answer)>;

// Something an operation made and the page holds by its id until
// `resources.close` (images, stores, menus and their items, trays).
class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string_view kind() const = 0;
};

class Resources {
 public:
  std::uint64_t add(std::shared_ptr<Resource> resource);
  // False when the id is unknown or already closed.
  bool close(std::uint64_t id);
  std::shared_ptr<Resource> find(std::uint64_t id) const;
  std::optional<std::uint64_t> id_of(const Resource* resource) const;
  const std::map<std::uint64_t, std::shared_ptr<Resource>>& all() const { return table_; }
  void clear() { table_.clear(); }

  // The resource named by args[key], of type T; the error names the id.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> get(const json::Value& args, std::string_view key,
                                                     std::string_view what) const {
    auto found = lookup(args, key);
    if (!found) return std::unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) return std::unexpected(wrong_kind(args, key, (*found)->kind(), what));
    return typed;
  }

 private:
  std::expected<std::shared_ptr<Resource>, std::string> lookup(const json::Value& args, std::string_view key) const;
  static std::string wrong_kind(const json::Value& args, std::string_view key, std::string_view kind,
                                std::string_view what);

  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Resource>> table_;
};

// What the operations need of the window they serve.
class Host {
 public:
  virtual ~Host() = default;
  virtual const std::string& label() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
  virtual const WindowServices& services() const = 0;
  virtual Resources& resources() = 0;
  // Sends an event into the page; the payload is JSON text.
  virtual void emit(std::string_view event, std::string_view payload) = 0;
  virtual void save_state() = 0;
  virtual void restore_state() = 0;
  // The box the menu bar and the web view share.
  virtual GtkBox* content_box() const = 0;
  virtual GtkAccelGroup* accelerators() = 0;
  // Called after a menu changed, so that a shown menu bar or tray menu is
  // built again from it.
  virtual void menus_changed() = 0;
};

struct Operation {
  std::string_view name;
  Answer (*now)(Host&, const json::Value& args) = nullptr;
  // For an operation whose answer comes later (a dialog).
  void (*later)(Host&, const json::Value& args, Respond respond) = nullptr;
};

struct Facility {
  std::string_view name;  // as the permission table spells it
  std::span<const Operation> operations;
};

// The operation of a full name ("window.inner_size"), or none.
const Operation* find_operation(std::string_view full_name);

// The facilities, one per file.
const Facility& app_facility();
const Facility& dialog_facility();
const Facility& event_facility();
const Facility& image_facility();
const Facility& menu_facility();
const Facility& path_facility();
const Facility& resources_facility();
const Facility& store_facility();
const Facility& tray_facility();
const Facility& webview_facility();
const Facility& window_facility();
const Facility& window_state_facility();

// Builds the window's menu bar and the trays' menus again from their menus.
void refresh_window_menu(Host& host);
void refresh_tray_menus(Host& host);

// The desktop's colour scheme, "dark" or "light".
std::string colour_scheme(Host& host);
// Sends the page "zazuv://theme-changed" with the new scheme whenever the
// desktop's changes, for as long as the window lives.
void watch_theme(Host& host);

// Test builds under the smoke switch: appends the line to the named file
// of the smoke folder and answers true; otherwise writes nothing and
// answers false.
bool test_record(Host& host, std::string_view file, std::string_view line);

// How this copy was installed ("deb", "appimage", "none"), read at the
// first call, which the window makes at start.
const std::string& bundle_type();

// ---- the arguments --------------------------------------------------------

std::string json_text(std::string_view text);
std::string json_of(const json::Value& value);
std::string text_arg(const json::Value& args, std::string_view key, std::string_view fallback = "");
bool bool_arg(const json::Value& args, std::string_view key, bool fallback = false);
std::expected<std::string, std::string> required_text(const json::Value& args, std::string_view key);
std::expected<bool, std::string> required_bool(const json::Value& args, std::string_view key);
std::expected<double, std::string> required_number(const json::Value& args, std::string_view key);
std::expected<std::uint64_t, std::string> required_count(const json::Value& args, std::string_view key);
std::string invalid_arg(std::string_view key, std::string_view why);

}  // namespace zazuv::desktop::facilities
