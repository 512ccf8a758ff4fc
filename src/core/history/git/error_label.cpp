/*
 * Turns a git library error's two numbers into fixed text, so that error_label(2, -3) gives
 * "Os/NotFound". Unknown numbers still give a label, "None/GenericError" at worst.
 */
#include "core/history/git/error_label.hpp"

#include <array>
#include <string_view>

namespace zazuv::git {

namespace {

// The position is the class number, 12 being "Net", so the order must not change. A class added at
// the end also needs the upper bound in error_label raised.
constexpr std::array<std::string_view, 35> kClassNames = {
    "None",       "NoMemory", "Os",         "Invalid",  "Reference", "Zlib",      "Repository", "Config",
    "Regex",      "Odb",      "Index",      "Object",   "Net",       "Tag",       "Tree",       "Indexer",
    "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",  "FetchHead", "Merge",      "Ssh",
    "Filter",     "Revert",   "Callback",   "CherryPick", "Describe", "Rebase",   "Filesystem", "Patch",
    "Worktree",   "Sha1",     "Http"};

// Codes without a case, such as -1, 0 or the gap from -25 to -32, fall to the default.
std::string_view code_name(int code) {
  switch (code) {
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -23: return "Directory";
    case -24: return "MergeConflict";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return "GenericError";
  }
}

}  // namespace

std::string error_label(int klass, int code) {
  // The range is checked before the cast, since a negative class would become a huge index.
  const std::string_view name = (klass >= 1 && klass <= 34) ? kClassNames[static_cast<std::size_t>(klass)] : "None";
  std::string out(name);
  out += '/';
  out += code_name(code);
  return out;
}

}  // namespace zazuv::git
