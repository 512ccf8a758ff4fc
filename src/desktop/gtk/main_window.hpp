#pragma once
// The one window "main": a frameless GTK window holding the web view that
// shows the embedded interface. The command channel, the events, the two
// schemes and the backdrop operations all meet here; every GTK and WebKit
// call happens on the GTK thread, and work from other threads is handed
// over with g_main_context_invoke.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "desktop/window/app_context.hpp"
#include "shell/window_effects.hpp"

typedef struct _GtkApplication GtkApplication;

namespace zazuv::desktop {

struct WindowServices {
  const context::AppContext* context = nullptr;
  commands::Dispatcher* dispatcher = nullptr;
  std::string invoke_key;  // given only to the interface's own pages
  std::filesystem::path window_state_file;
  std::optional<std::filesystem::path> web_data_folder;  // the profile's, else the default
  std::optional<std::filesystem::path> smoke_dir;         // test builds only
  std::chrono::steady_clock::time_point started;           // the program's start, for the first paint
};

class MainWindow;

// Builds and shows the window from its entry; the error's text on failure.
std::expected<std::shared_ptr<MainWindow>, std::string> build_main_window(GtkApplication* app,
                                                                          const context::WindowEntry& entry,
                                                                          WindowServices services);
// Leaves the minimised state and takes the focus.
void present(MainWindow& window);
// Sets the window's and the web view's background to (15, 12, 10, 255).
std::optional<std::string> set_opaque_background(MainWindow& window);
// Evaluates the event into the page, from any thread.
void send_event(const std::shared_ptr<MainWindow>& window, std::string_view name, std::string_view payload);
// The window's backdrop operations, callable from any thread.
std::shared_ptr<window::WindowEffects> effects_of(const std::shared_ptr<MainWindow>& window);
// Saves the window's state (at exit).
void save_state(MainWindow& window);
// The same from any thread (before an update's installer starts); false
// when the window did not answer in time.
bool save_state_waiting(const std::shared_ptr<MainWindow>& window);
// The test hook's record of a second start handed to this window.
void note_presented(MainWindow& window);

}  // namespace zazuv::desktop
