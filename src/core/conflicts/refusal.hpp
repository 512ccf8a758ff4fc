#pragma once
// The refusals of the conflict commands: their fixed texts, and how an
// error becomes the reason the window is shown.

#include <string_view>

#include "base/error.hpp"
#include "core/conflicts/compare_records.hpp"

namespace zazuv::conflicts {

// The texts the conflict code puts into its errors.
inline constexpr std::string_view kNoSafePlace = "the copy has no safe place to write";
inline constexpr std::string_view kThisComparison = "this comparison";
inline constexpr std::string_view kThatCopy = "that conflict copy";
inline constexpr std::string_view kSavedUnreadable = "the saved resolution does not read";
inline constexpr std::string_view kSavedDateUnreadable = "the saved resolution date does not read";
inline constexpr std::string_view kSavedMismatch = "the saved resolution does not match";
inline constexpr std::string_view kRecordUnsafe = "the copy's record is unsafe";
inline constexpr std::string_view kDocUnreadable = "the saved document does not read";
inline constexpr std::string_view kReplacementUnreadable = "the replacement file does not read";
inline constexpr std::string_view kBinderRetry = "the binder needs another try";
inline constexpr std::string_view kUnsafeNotice = "unsafe conflict notice";

CoreError no_safe_place();
CoreError stale_comparison();

// NoProject: wrong_open; NotFound, Conflict: stale; Invalid with the
// no-safe-place text: unsafe_target; other Invalid, Format: invalid;
// BusyMessage: deferred; everything else: retry.
RefusalReason refusal_of_error(const CoreError& e);

}  // namespace zazuv::conflicts
