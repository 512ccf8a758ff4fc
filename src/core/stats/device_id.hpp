#pragma once
// The installation's device id: the name of its own statistics files.

#include <string>
#include <string_view>

namespace zazuv::stats {

// 1 to 40 bytes of lower-case ASCII letters, digits and "-".
bool is_valid_device_id(std::string_view text);
// The computer name folded to a file-name-safe stem (at most 24 characters,
// "device" when nothing usable is left), "-" and the suffix.
std::string make_device_id(std::string_view computer_name, std::string_view suffix);

}  // namespace zazuv::stats
