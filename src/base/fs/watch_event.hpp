#pragma once
// What a folder watcher reports: debounced batches of changes, or the errors
// it met, handed to a callback on the watcher's own thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zazuv {

enum class WatchEventKind : std::uint8_t {
  Create,  // something appeared at the path (made, or moved in)
  Modify,  // its content or attributes changed
  Remove,  // it was removed or moved away
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Modify;
  std::vector<std::filesystem::path> paths;  // absolute

  bool operator==(const WatchEvent&) const = default;
};

// One delivery: either change events or the errors met (never both).
struct WatchBatch {
  std::vector<WatchEvent> events;
  std::vector<std::string> errors;

  bool is_error() const { return !errors.empty(); }
};

using WatchCallback = std::function<void(const WatchBatch&)>;

// A running watcher. Destroying it stops the watcher and joins its thread;
// once the destructor has returned, the callback is never called again.
class Watcher {
 public:
  virtual ~Watcher() = default;
};

using WatchHandle = std::unique_ptr<Watcher>;

}  // namespace zazuv
