#pragma once
// What zazuv-ipc keeps of the events it wrote, for the next wait line: the
// events since the last wait line, within a count and a size (the names' and
// payloads' bytes), the oldest dropped first. The newest is always kept,
// whatever its size. A wait line looks among them and, until it finds one,
// at each event as it is added, before a later one could push it out. An
// event dropped unseen is as one that never came: a wait for it waits on.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zazuv::ipc {

class KeptEvents {
 public:
  static constexpr std::size_t kMaxCount = 1 << 16;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

  explicit KeptEvents(std::size_t max_count = kMaxCount, std::size_t max_bytes = kMaxBytes)
      : max_count_(max_count), max_bytes_(max_bytes) {}

  void add(std::string_view name, std::string_view payload);

  // A wait line starts looking for an event named `name` whose payload holds
  // `match` (see payload_matches): among the kept events first, then among
  // those added until one matches.
  void look_for(std::string_view name, const json::Value& match);
  // The number of the event the look found.
  std::optional<std::uint64_t> found() const { return found_; }

  // A wait line ends: its look is over, and the events up to number `upto`
  // are behind it.
  void end_wait(std::uint64_t upto);

  // The number of the latest event added (events count from 1).
  std::uint64_t last() const { return seq_; }
  std::size_t size() const { return events_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Kept {
    std::uint64_t seq = 0;
    std::string name;
    std::string payload;
  };
  struct Look {
    std::string name;
    json::Value match;
  };

  bool matches(const Kept& e) const;
  void drop_oldest();

  const std::size_t max_count_;
  const std::size_t max_bytes_;
  std::deque<Kept> events_;
  std::size_t bytes_ = 0;
  std::uint64_t seq_ = 0;
  std::optional<Look> look_;
  std::optional<std::uint64_t> found_;
};

}  // namespace zazuv::ipc
