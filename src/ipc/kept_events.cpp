#include "ipc/kept_events.hpp"

#include "base/json/parse.hpp"
#include "ipc/ipc_lines.hpp"

namespace zazuv::ipc {

void KeptEvents::add(std::string_view name, std::string_view payload) {
  Kept& e = events_.emplace_back(Kept{++seq_, std::string(name), std::string(payload)});
  bytes_ += e.name.size() + e.payload.size();
  if (look_ && !found_ && matches(e)) found_ = e.seq;
  while (events_.size() > 1 && (events_.size() > max_count_ || bytes_ > max_bytes_)) drop_oldest();
}

void KeptEvents::look_for(std::string_view name, const json::Value& match) {
  look_ = Look{std::string(name), match};
  found_.reset();
  for (const Kept& e : events_) {
    if (matches(e)) {
      found_ = e.seq;
      return;
    }
  }
}

void KeptEvents::end_wait(std::uint64_t upto) {
  look_.reset();
  found_.reset();
  while (!events_.empty() && events_.front().seq <= upto) drop_oldest();
}

void KeptEvents::drop_oldest() {
  bytes_ -= events_.front().name.size() + events_.front().payload.size();
  events_.pop_front();
}

// The payload is kept as its text and read only when the look asks for
// members: a parsed payload takes several times the room of its text.
bool KeptEvents::matches(const Kept& e) const {
  if (e.name != look_->name) return false;
  if (look_->match.as_object().empty()) return true;
  auto parsed = json::parse(e.payload);
  return payload_matches(parsed ? *parsed : json::Value(), look_->match);
}

}  // namespace zazuv::ipc
