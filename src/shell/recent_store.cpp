/*
 * Keeps the list of recent projects and the reopen state under two keys of one settings store, and
 * tests whether a project folder answers in time. Each access opens the store anew. The writers
 * open, set and save under one lock, so two of them in this process cannot interleave those steps.
 * The readers take no lock and give an empty result when the store can't be opened.
 */
#include "shell/recent_store.hpp"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json/record.hpp"

namespace zazuv::recent {

namespace {

std::mutex& recent_list_lock() {
  static std::mutex m;
  return m;
}

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

json::Value reopen_value(const Reopen& r) {
  json::Value v = json::Value::object();
  v.add("last", opt_text(r.last));
  v.add("trying", opt_text(r.trying));
  return v;
}

}  // namespace

std::expected<lib::SettingsStore, std::string> open_store(const lib::AppDirs& dirs) {
  auto file = lib::settings_file(dirs, "recent");
  if (!file) return std::unexpected(fmt::format("no app config folder: {}", dirs.unknown_reason));
  return lib::SettingsStore::open(*file);
}

std::vector<RecentProject> list_projects(const lib::AppDirs& dirs) {
  auto store = open_store(dirs);
  if (!store) return {};
  const json::Value* projects = store->get("projects");
  if (!projects) return {};
  return read_projects(*projects);
}

Reopen read_reopen(const lib::AppDirs& dirs) {
  auto store = open_store(dirs);
  if (!store) return {};
  const json::Value* v = store->get("reopen");
  if (!v || !v->is_object()) return {};
  return Reopen{text_member(*v, "last"), text_member(*v, "trying")};
}

std::optional<std::string> remember_project(const lib::AppDirs& dirs, const std::vector<RecentProject>& list) {
  std::lock_guard lock(recent_list_lock());
  // The store must be opened after the lock is taken; opened before, it could miss what another
  // writer saves in between.
  auto store = open_store(dirs);
  if (!store) return store.error();
  store->set("projects", json::to_value(list));
  return store->save();
}

bool write_reopen(const lib::AppDirs& dirs, const Reopen& reopen) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(recent_list_lock());
    auto store = open_store(dirs);
    if (!store) {
      failure = store.error();
    } else {
      store->set("reopen", reopen_value(reopen));
      failure = store->save();
    }
  }
  if (failure) {
    util::warn(fmt::format("reopen state not saved: {}", *failure));
    return false;
  }
  return true;
}

std::string title_for_path(const std::vector<RecentProject>& list, const std::string& path) {
  for (const auto& p : list) {
    if (p.path == path) return p.title;
  }
  // Both kinds of separator count: "/w/Novel" gives "Novel". "/w/Novel/" leaves nothing after the
  // cut, so the whole path is the title.
  const auto cut = path.find_last_of("/\\");
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  return last.empty() ? path : last;
}

// The trying mark is dropped in both cases, and last is kept only after a successful opening.
Reopen after_startup(const Reopen& stored, bool opened) {
  Reopen r;
  if (opened) r.last = stored.last;
  return r;
}

Probe probe_folder(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  // The promise is shared and the path copied because the thread may still be waiting on the
  // folder after this function has returned.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> got = answer->get_future();
  auto look = [answer, path] {
    std::error_code ec;
    const bool is_dir = std::filesystem::is_directory(path, ec);
    answer->set_value(is_dir && !ec);
  };
  try {
    // Detached, since a join would wait for a slow folder and defeat the limit.
    std::thread(look).detach();
  } catch (const std::system_error&) {
    look();  // no thread to be had: the look is made here, without the limit
  }
  if (got.wait_for(limit) != std::future_status::ready) return Probe::no_answer;
  // A folder that can't be examined because of an error also counts as missing; no_answer means
  // only that the time ran out.
  return got.get() ? Probe::exists : Probe::missing;
}

}  // namespace zazuv::recent
