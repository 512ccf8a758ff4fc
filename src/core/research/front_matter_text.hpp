#pragma once
// The small front-matter blocks written in front of research notes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zazuv::research {

// Plain when a YAML reader gives the very same text back for it, else a
// double-quoted scalar with JSON escapes.
std::string yaml_value(std::string_view value);
// "---\n", "{key}: {value}\n" for each present value in order, "---\n".
std::string render_front_matter(const std::vector<std::pair<std::string, std::optional<std::string>>>& fields);

}  // namespace zazuv::research
