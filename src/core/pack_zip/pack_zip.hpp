#pragma once
// One named member of a ZIP archive held in memory. Nothing is written to
// disk and only the exact name asked for is looked up, so no entry name of
// the archive can reach a path.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zazuv::pack_zip {

enum class MemberError : std::uint8_t {
  open,       // not a ZIP archive
  missing,    // no member of that exact name
  too_large,  // the member's declared size is above the cap
  read,       // the member could not be read (damaged data, bad checksum)
};

// The member's bytes, at most `cap` + 1 of them: a caller seeing more than
// `cap` knows the declared size lied.
std::expected<std::string, MemberError> read_member(std::string_view archive, std::string_view name,
                                                    std::uint64_t cap);

}  // namespace zazuv::pack_zip
