#pragma once
// The name data carried in the program (names.v1.json) and its description.

#include <expected>
#include <string>
#include <string_view>

#include "core/names/name_records.hpp"

namespace zazuv::names {

// The reader's message when the text is not a name-data file.
std::expected<NamesData, std::string> parse_names_data(std::string_view text);
// The carried data, parsed once on first use and shared read-only after.
const NamesData& data();
NamesInfo info(const NamesData& data);

// The culture of a code, or null.
const Culture* find_culture(const NamesData& data, std::string_view code);

}  // namespace zazuv::names
