#pragma once
// Small text helpers the import readers share.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zazuv::import {

// "folder/name", or the name alone at the top.
std::string join_rel(std::string_view folder, std::string_view name);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Every piece between the separators, empty ones included.
std::vector<std::string_view> split_on(std::string_view text, char sep);
// The system's own text of an i/o failure, else the whole message.
std::string error_detail(const CoreError& e);

}  // namespace zazuv::import
