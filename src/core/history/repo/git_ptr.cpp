/*
 * Turns hexadecimal text into a library object id, checking length and digits first because the
 * library call also takes shorter text.
 */
#include "core/history/repo/git_ptr.hpp"

namespace zazuv::history {

bool oid_from_hex(std::string_view text, git_oid& out) {
  if (text.size() != GIT_OID_HEXSZ) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return git_oid_fromstrn(&out, text.data(), text.size()) == 0;
}

}  // namespace zazuv::history
