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

// The paths a watcher saw change between two takes.
struct WatchedChanges {
  std::vector<std::filesystem::path> paths;  // absolute, each once, in no order
  // False when a change may have gone unseen since the last take: the
  // kernel dropped events, a folder could not be watched, or the watcher
  // stopped.
  bool complete = false;
};

// Every path a running watcher sees change, kept from the moment the event
// is read rather than after the quiet time, for a reader that must know all
// that changed since it last looked.
class ChangeJournal {
 public:
  virtual ~ChangeJournal() = default;
  // Reads what the kernel has queued so far, so that every change finished
  // before the call is in the answer, then hands over and forgets what was
  // seen since the last take. Safe from any thread.
  virtual WatchedChanges take() = 0;
};

// A running watcher. Destroying it stops the watcher and joins its thread;
// once the destructor has returned, the callback is never called again.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The journal of what this watcher sees; none when it keeps none. It
  // outlives the watcher, and its takes are incomplete from the stop on.
  virtual std::shared_ptr<ChangeJournal> journal() const { return nullptr; }
};

using WatchHandle = std::unique_ptr<Watcher>;

}  // namespace zazuv
