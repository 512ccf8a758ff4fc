/*
 * Builds two of the conflict errors from their fixed texts and reduces an error to the reason that
 * is shown, by its kind and, for Invalid, also its text.
 */
#include "core/conflicts/refusal.hpp"

namespace zazuv::conflicts {

CoreError no_safe_place() { return CoreError::Invalid(std::string(kNoSafePlace)); }
CoreError stale_comparison() { return CoreError::Conflict(std::string(kThisComparison)); }

RefusalReason refusal_of_error(const CoreError& e) {
  using K = CoreError::Kind;
  switch (e.kind()) {
    case K::NoProject: return RefusalReason::wrong_open;
    case K::NotFound:
    case K::Conflict: return RefusalReason::stale;
    // The text must match exactly, so no_safe_place() gives unsafe_target while the same words
    // with a prefix give invalid.
    case K::Invalid: return e.text() == kNoSafePlace ? RefusalReason::unsafe_target : RefusalReason::invalid;
    case K::Format: return RefusalReason::invalid;
    case K::BusyMessage: return RefusalReason::deferred;
    case K::NotAProject:
    case K::AlreadyExists:
    case K::Busy:
    case K::Io:
    case K::NotImplemented:
    case K::IoMessage: return RefusalReason::retry;
  }
  // Reached only for a value outside the listed kinds.
  return RefusalReason::retry;
}

}  // namespace zazuv::conflicts
