/*
 * Keeps window states in one JSON object keyed by window label. A save loads the file, replaces
 * the one label's entry and writes everything back, so the entries it could read for other windows
 * are carried over. One field table ties the struct to its JSON keys for both reading and writing.
 * Nothing is held in memory between calls.
 */
#include "desktop/window/window_state.hpp"

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/json/parse.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace zazuv::window_state {

constexpr auto json_record(std::type_identity<WindowState>) {
  using T = WindowState;
  return json::record<T>("WindowState", json::field("width", &T::width).defaulted(),
                         json::field("height", &T::height).defaulted(), json::field("x", &T::x).defaulted(),
                         json::field("y", &T::y).defaulted(), json::field("maximised", &T::maximised).defaulted(),
                         json::field("visible", &T::visible).defaulted(),
                         json::field("decorated", &T::decorated).defaulted(),
                         json::field("full_screen", &T::full_screen).defaulted());
}

namespace {

// The window state is small; anything larger is not ours.
constexpr std::uint64_t kMaxFileBytes = 1 << 20;

// Only the kinds of state the flags name are kept; the rest stays at the
// defaults.
WindowState masked(const WindowState& s, std::uint32_t flags) {
  // Starts from the struct's defaults, not from what the file held: with flags 3 (size and
  // position) a hidden window is stored as visible, and an earlier stored maximised goes back to
  // false.
  WindowState out;
  if (flags & kSize) out.width = s.width, out.height = s.height;
  if (flags & kPosition) out.x = s.x, out.y = s.y;
  if (flags & kMaximised) out.maximised = s.maximised;
  if (flags & kVisible) out.visible = s.visible;
  if (flags & kDecorations) out.decorated = s.decorated;
  if (flags & kFullScreen) out.full_screen = s.full_screen;
  return out;
}

}  // namespace

std::string file_name(const std::optional<std::string>& profile) {
  return profile ? fmt::format(".window-state-{}.json", *profile) : std::string(".window-state.json");
}

std::map<std::string, WindowState> load(const std::filesystem::path& file) {
  std::map<std::string, WindowState> out;
  DiskFileAccess disk;
  auto text = disk.read_capped(file, kMaxFileBytes);
  if (!text || text->size() > kMaxFileBytes) return out;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return out;
  for (const json::Member& m : parsed->as_object()) {
    // An entry that does not read as a state is skipped alone; the other labels still load. If a
    // label occurs twice, the later readable one wins.
    if (auto state = json::read<WindowState>(m.value)) out[m.key] = *state;
  }
  return out;
}

std::optional<std::string> save(const std::filesystem::path& file, const std::string& label, const WindowState& state,
                                std::uint32_t flags) {
  std::map<std::string, WindowState> all = load(file);
  all[label] = masked(state, flags);
  json::Writer w(json::Layout::Indented);
  w.begin_object();
  // The map is ordered by label, so the order of saves does not change the order in the file.
  for (const auto& [name, s] : all) {
    w.key(name);
    json::write(w, s);
  }
  w.end_object();
  DiskFileAccess disk;
  // The folder has to exist before the file can be written into it.
  if (auto made = disk.create_dir_all(file.parent_path()); !made) return made.error().text;
  if (auto wrote = disk.write_text_atomic(file, w.take() + "\n"); !wrote) return wrote.error().message();
  return std::nullopt;
}

}  // namespace zazuv::window_state
