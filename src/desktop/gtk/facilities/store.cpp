// The settings-store facility: the same key-value JSON files as the
// program's own "recent.json" and "device.json", in the application data
// folder, each held open as a resource. A change is saved on its own a
// moment later (100 ms unless the store was loaded with another delay, or
// with automatic saving off), and a pending save is written when the store
// is closed; every write is atomic.
#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/main_window.hpp"
#include "shell/app_dirs.hpp"
#include "shell/settings_store.hpp"

namespace zazuv::desktop::facilities {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kDefaultSaveDelayMs = 100;

// One open settings file, held as a resource. Operations edit store_ in memory through data() and
// then call changed(), which marks the store dirty and starts a timer; the timer, an explicit save
// or the destructor then carries the data to disk through save().
class Store final : public Resource {
 public:
  Store(std::string name, lib::SettingsStore store, json::Value defaults, std::optional<unsigned> delay)
      : name_(std::move(name)), store_(std::move(store)), defaults_(std::move(defaults)), delay_(delay) {}
  ~Store() override {
    if (timer_) g_source_remove(timer_);
    if (dirty_) flush();
  }
  std::string_view kind() const override { return "store"; }

  const std::string& name() const { return name_; }
  const fs::path& file() const { return store_.file(); }
  // Writable access that schedules nothing by itself: whoever edits through it has to call
  // changed() afterwards, or the edit waits for a later change or an explicit save.
  lib::SettingsStore& data() { return store_; }

  // Restarts the delay on each change, so a burst ends in one write. With 100 ms and changes at 0,
  // 60 and 120 ms, the write comes at about 220 ms. Without a delay it returns before setting
  // dirty_, so neither the timer nor the destructor saves and only the save operation does.
  void changed() {
    if (!delay_) return;
    dirty_ = true;
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add(*delay_, +[](gpointer self) -> gboolean {
      auto* s = static_cast<Store*>(self);
      // Zeroed before flush(), because save() removes whatever source timer_ names, and here that
      // would be the one now running.
      s->timer_ = 0;
      s->flush();
      return G_SOURCE_REMOVE;
    }, this);
  }
  // Writes now and cancels the waiting timer, so the same change is not written a second time.
  // Both the page's save and the timer's flush() end here.
  std::optional<std::string> save() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    dirty_ = false;
    return store_.save();
  }
  void reset() { store_.replace(defaults_); }
  std::optional<std::string> reload() {
    // Opened as a separate store first: if that fails, store_ keeps the data it had.
    auto fresh = lib::SettingsStore::open(store_.file());
    if (!fresh) return fresh.error();
    store_.replace(fresh->data());
    return std::nullopt;
  }

 private:
  // For saves no page call is waiting on: a failure can only be logged, whereas the save operation
  // returns it to the page.
  void flush() {
    if (auto failed = save()) util::warn(fmt::format("the settings store {} was not saved: {}", name_, *failed));
  }

  std::string name_;
  lib::SettingsStore store_;
  json::Value defaults_;
  // Empty means automatic saving is off; 0 is a real delay and still goes through the timer.
  std::optional<unsigned> delay_;
  // 0 means no timer is waiting, as GLib gives no source that id.
  guint timer_ = 0;
  bool dirty_ = false;
};

// A store's name is one file name inside the application data folder.
std::optional<std::string> name_refusal(std::string_view name) {
  if (name.empty()) return std::string("a store needs a file name");
  if (name.find('\0') != std::string_view::npos) return std::string("a store name may not hold a NUL");
  // Joining an absolute path onto a folder with the / operator discards the folder, so such a name
  // would escape it.
  if (name.front() == '/') return std::string("a store name may not be an absolute path");
  if (name.find('/') != std::string_view::npos) return std::string("a store name may not hold a path separator");
  if (name == "." || name == "..") return std::string("a store name may not be \".\" or \"..\"");
  return std::nullopt;
}

// R/name, or with profile P the name with "-P" before its extension
// ("recent.json" is "recent-P.json"), as the program's own stores are kept.
std::expected<fs::path, std::string> store_file(Host& h, std::string_view name) {
  if (auto refused = name_refusal(name)) return std::unexpected(fmt::format("invalid store name {}: {}", json_text(name), *refused));
  const lib::AppDirs& dirs = h.services().dispatcher->context().app.dirs;
  if (!dirs.roaming) return std::unexpected(fmt::format("no app config folder: {}", dirs.unknown_reason));
  std::string file(name);
  if (dirs.profile) {
    // Only the last dot counts, and a leading one does not start an extension. With profile P,
    // "a.b.json" becomes "a.b-P.json", "notes" becomes "notes-P" and ".hidden" becomes
    // ".hidden-P".
    const auto dot = file.rfind('.');
    const std::string suffix = "-" + *dirs.profile;
    if (dot == std::string::npos || dot == 0) file += suffix; else file.insert(dot, suffix);
  }
  return *dirs.roaming / file;
}

// Finds the store already open on this file, so that one host does not hold two copies in memory
// that overwrite each other's saves.
std::shared_ptr<Store> loaded(Host& h, const fs::path& file) {
  for (const auto& [id, r] : h.resources().all()) {
    if (auto s = std::dynamic_pointer_cast<Store>(r); s && s->file() == file) return s;
  }
  return nullptr;
}

// The id is dereferenced unchecked, so the store must still be among the host's resources, as one
// just returned by loaded() is.
std::string rid_of(Host& h, const std::shared_ptr<Store>& s) { return fmt::format("{}", *h.resources().id_of(s.get())); }

Answer load(Host& h, const json::Value& args) {
  auto name = required_text(args, "path");
  if (!name) return std::unexpected(name.error());
  auto file = store_file(h, *name);
  if (!file) return std::unexpected(file.error());
  // A second load gives back the same id and ignores its options: the first load's defaults and
  // delay stay in force.
  if (auto s = loaded(h, *file)) return rid_of(h, s);
  const json::Value empty;
  const json::Value* options = args.find("options");
  if (!options || !options->is_object()) options = &empty;
  json::Value defaults = json::Value::object();
  if (const json::Value* d = options->find("defaults")) {
    if (!d->is_object()) return std::unexpected(invalid_arg("options.defaults", "not an object"));
    defaults = *d;
  }
  std::optional<unsigned> delay = kDefaultSaveDelayMs;
  if (const json::Value* a = options->find("autoSave")) {
    // true keeps the 100 ms default, false empties the delay, and an unsigned number up to
    // 3,600,000 replaces it. Anything else is refused before the file is opened.
    if (a->is_bool()) {
      if (!a->as_bool()) delay.reset();
    } else if (a->is_number() && a->as_number().kind() == json::Number::Kind::UInt && a->as_number().as_uint() <= 3'600'000) {
      delay = static_cast<unsigned>(a->as_number().as_uint());
    } else {
      return std::unexpected(invalid_arg("options.autoSave", "not a boolean or a delay in milliseconds"));
    }
  }
  auto opened = lib::SettingsStore::open(*file);
  if (!opened) return std::unexpected(opened.error());
  // A new store starts from its defaults.
  std::error_code ec;
  // Defaults are not merged into an existing file, where they serve only a later reset. Filling a
  // new store does not call changed(), so load alone schedules no save.
  if (!fs::exists(*file, ec)) opened->replace(defaults);
  auto store = std::make_shared<Store>(*name, std::move(*opened), std::move(defaults), delay);
  return fmt::format("{}", h.resources().add(store));
}

// Never opens anything: the answer is null when the store is not loaded, even if its file exists.
Answer get_store(Host& h, const json::Value& args) {
  auto name = required_text(args, "path");
  if (!name) return std::unexpected(name.error());
  auto file = store_file(h, *name);
  if (!file) return std::unexpected(file.error());
  auto s = loaded(h, *file);
  return s ? rid_of(h, s) : std::string("null");
}

std::expected<std::shared_ptr<Store>, std::string> store_of(Host& h, const json::Value& args) {
  return h.resources().get<Store>(args, "rid", "a store");
}

// Declares s in the calling operation and may return from it, so it needs h and args in scope and
// cannot be wrapped in a braceless if.
#define ZAZUV_STORE_OR_ERROR(s)                     \
  auto s = store_of(h, args);                       \
  if (!s) return std::unexpected(s.error())

Answer set(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  auto key = required_text(args, "key");
  if (!key) return std::unexpected(key.error());
  // A missing value is stored as null, so get then answers [null,true].
  const json::Value* value = args.find("value");
  (*s)->data().set(*key, value ? *value : json::Value());
  (*s)->changed();
  return std::string("null");
}

// [value, whether the key is there], so that a stored null is told apart.
Answer get(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  auto key = required_text(args, "key");
  if (!key) return std::unexpected(key.error());
  const json::Value* v = (*s)->data().get(*key);
  return v ? fmt::format("[{},true]", json_of(*v)) : std::string("[null,false]");
}

Answer has(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  auto key = required_text(args, "key");
  if (!key) return std::unexpected(key.error());
  // Tests the pointer, not the value, so a key holding null counts as present.
  return std::string((*s)->data().get(*key) ? "true" : "false");
}

Answer erase(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  auto key = required_text(args, "key");
  if (!key) return std::unexpected(key.error());
  const bool was = (*s)->data().erase(*key);
  // Erasing an absent key changes nothing and so starts no save.
  if (was) (*s)->changed();
  return std::string(was ? "true" : "false");
}

// Leaves the store empty; unlike reset, it does not bring the defaults back.
Answer clear(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  (*s)->data().replace(json::Value::object());
  (*s)->changed();
  return std::string("null");
}

Answer reset(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  (*s)->reset();
  (*s)->changed();
  return std::string("null");
}

Answer keys(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  json::Writer w;
  w.begin_array();
  for (const json::Member& m : (*s)->data().data().as_object()) w.string(m.key);
  w.end_array();
  return w.take();
}

// Walks the members in the same order as keys, so with no change between the two calls the lists
// match index by index.
Answer values(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  json::Writer w;
  w.begin_array();
  for (const json::Member& m : (*s)->data().data().as_object()) w.value(m.value);
  w.end_array();
  return w.take();
}

// Gives a list of pairs, such as [["a",1],["b",2]].
Answer entries(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  json::Writer w;
  w.begin_array();
  for (const json::Member& m : (*s)->data().data().as_object()) {
    w.begin_array();
    w.string(m.key);
    w.value(m.value);
    w.end_array();
  }
  w.end_array();
  return w.take();
}

Answer length(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  return fmt::format("{}", (*s)->data().data().as_object().size());
}

Answer reload(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  if (auto failed = (*s)->reload()) return std::unexpected(*failed);
  return std::string("null");
}

Answer save(Host& h, const json::Value& args) {
  ZAZUV_STORE_OR_ERROR(s);
  if (auto failed = (*s)->save()) return std::unexpected(*failed);
  return std::string("null");
}

#undef ZAZUV_STORE_OR_ERROR

// The page's name for erase is "delete", which C++ reserves and a function cannot bear.
constexpr Operation kOps[] = {
    {"load", load},     {"get_store", get_store}, {"set", set},       {"get", get},         {"has", has},
    {"delete", erase},  {"clear", clear},         {"reset", reset},   {"keys", keys},       {"values", values},
    {"entries", entries}, {"length", length},     {"reload", reload}, {"save", save},
};

}  // namespace

const Facility& store_facility() {
  static const Facility f{"store", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
