/*
 * Resolves full operation names to their table entries and holds what the operations share: the id
 * table of page-held objects, the readers of JSON arguments and the detection of the install type.
 * An operation pulls its arguments out through the readers, and the `required_` ones hand failures
 * back as error text in `std::unexpected` instead of throwing. Resource ids are read the same way
 * before the id table is searched. The operation table and the install type are computed once, at
 * first use, and then kept.
 */
#include "desktop/gtk/facilities/facility.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/main_window.hpp"

namespace zazuv::desktop::facilities {

// ---- the table --------------------------------------------------------------

const Operation* find_operation(std::string_view full_name) {
  // The map stores pointers into the facilities' own operation arrays, so those arrays must have
  // static lifetime, as `kOps` of the event facility does.
  static const auto table = [] {
    std::unordered_map<std::string, const Operation*> t;
    for (const Facility* f : {&app_facility(), &dialog_facility(), &event_facility(), &image_facility(),
                              &menu_facility(), &path_facility(), &resources_facility(), &store_facility(),
                              &tray_facility(), &webview_facility(), &window_facility(), &window_state_facility()}) {
      // Facility "event" with operation "emit_to" gets the key "event.emit_to". `emplace` keeps
      // the first entry, so a repeated name would be dropped silently.
      for (const Operation& op : f->operations) t.emplace(fmt::format("{}.{}", f->name, op.name), &op);
    }
    return t;
  }();
  auto it = table.find(std::string(full_name));
  return it == table.end() ? nullptr : it->second;
}

// ---- resources ----------------------------------------------------------------

std::uint64_t Resources::add(std::shared_ptr<Resource> resource) {
  // Ids start at 1 and are not reused, even after `close` or `clear`: add, add, close 2, add gives
  // 1, 2, 3. A stale id therefore cannot reach a newer resource.
  const std::uint64_t id = next_++;
  table_.emplace(id, std::move(resource));
  return id;
}

// Drops only the table's reference; a caller still holding the `shared_ptr` keeps the object
// alive.
bool Resources::close(std::uint64_t id) { return table_.erase(id) > 0; }

std::shared_ptr<Resource> Resources::find(std::uint64_t id) const {
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

// Scans by address in ascending id order, so a resource added twice answers with its lower id.
std::optional<std::uint64_t> Resources::id_of(const Resource* resource) const {
  for (const auto& [id, r] : table_) {
    if (r.get() == resource) return id;
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<Resource>, std::string> Resources::lookup(const json::Value& args,
                                                                        std::string_view key) const {
  auto id = required_count(args, key);
  if (!id) return std::unexpected(id.error());
  auto found = find(*id);
  if (!found) return std::unexpected(fmt::format("resource {} does not exist (unknown or closed)", *id));
  return found;
}

// `get` calls this once its cast has failed. With id 3, `what` "an image" and `kind` "menu" it
// reads "resource 3 is not an image but a menu".
std::string Resources::wrong_kind(const json::Value& args, std::string_view key, std::string_view kind,
                                  std::string_view what) {
  const json::Value* v = args.find(key);
  return fmt::format("resource {} is not {} but a {}", v ? json_of(*v) : "?", what, kind);
}

// ---- how this copy was installed ------------------------------------------

namespace {

std::string detect_bundle_type() {
  // The environment is asked before the package lists, and a variable set to empty counts as
  // unset.
  if (const char* a = std::getenv("APPIMAGE"); a && *a) return "appimage";
  if (const char* f = std::getenv("FLATPAK_ID"); f && *f) return "flatpak";
  if (const char* s = std::getenv("SNAP"); s && *s) return "snap";
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "none";
  // The package manager lists the files of the package it installed.
  for (const char* list : {"/var/lib/dpkg/info/zazuv.list", "/var/lib/dpkg/info/zazuv:amd64.list",
                           "/var/lib/dpkg/info/zazuv:arm64.list"}) {
    // A list that cannot be opened yields no lines, so the search moves on to the next one.
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (line == exe.string()) return "deb";
    }
  }
  return "none";
}

}  // namespace

bool test_record(Host& host, std::string_view file, std::string_view line) {
#ifdef ZAZUV_TEST_HOOKS
  if (!host.services().smoke_dir) return false;
  // The temporary stream closes at the end of this statement, so the line is flushed before the
  // function returns.
  std::ofstream(*host.services().smoke_dir / file, std::ios::app) << line << "\n";
  return true;
#else
  (void)host;
  (void)file;
  (void)line;
  return false;
#endif
}

const std::string& bundle_type() {
  static const std::string type = detect_bundle_type();
  return type;
}

// ---- arguments ------------------------------------------------------------------

std::string json_text(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

std::string json_of(const json::Value& value) {
  json::Writer w;
  w.value(value);
  return w.take();
}

// A value of the wrong type gives the fallback just as a missing one does; use `required_text`
// where the caller must be told.
std::string text_arg(const json::Value& args, std::string_view key, std::string_view fallback) {
  const json::Value* v = args.find(key);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

bool bool_arg(const json::Value& args, std::string_view key, bool fallback) {
  const json::Value* v = args.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

std::string invalid_arg(std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}`: {}", key, why);
}

std::expected<std::string, std::string> required_text(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return std::unexpected(invalid_arg(key, "missing"));
  if (!v->is_string()) return std::unexpected(invalid_arg(key, "not a string"));
  return v->as_string();
}

std::expected<bool, std::string> required_bool(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return std::unexpected(invalid_arg(key, "missing"));
  if (!v->is_bool()) return std::unexpected(invalid_arg(key, "not a boolean"));
  return v->as_bool();
}

std::expected<double, std::string> required_number(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return std::unexpected(invalid_arg(key, "missing"));
  if (!v->is_number()) return std::unexpected(invalid_arg(key, "not a number"));
  // Integers beyond 2^53 may be rounded here; `required_count` keeps them exact.
  return v->as_number().as_double();
}

std::expected<std::uint64_t, std::string> required_count(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return std::unexpected(invalid_arg(key, "missing"));
  // The kind is checked before `as_uint`, so a negative or fractional number becomes an error
  // instead of being converted.
  if (!v->is_number() || v->as_number().kind() != json::Number::Kind::UInt) {
    return std::unexpected(invalid_arg(key, "not a whole number"));
  }
  return v->as_number().as_uint();
}

}  // namespace zazuv::desktop::facilities
