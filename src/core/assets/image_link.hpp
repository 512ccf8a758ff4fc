#pragma once
// Image links written in documents, resolved to project-relative paths.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"

namespace zazuv::assets {

// True when the extension, lower-cased, is png, jpg, jpeg, gif or webp.
bool is_image_path(std::string_view path);
// A letter, then letters, digits, '+', '.' or '-', then ':'.
bool has_url_scheme(std::string_view text);
// '%' with two hexadecimal digits gives one byte; the result must be UTF-8.
std::optional<std::string> percent_decode(std::string_view text);
// ASCII letters, digits and "-._~" stay; every other byte becomes '%' and
// two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);
// The media type of a picture path by its extension: image/png, image/jpeg,
// image/gif or image/webp; none for anything else.
std::optional<std::string_view> mime_for_path(std::string_view path);
// The project-relative path a link target written in the document at
// `doc_path` names; none for absolute paths, schemes, backslashes, NUL and
// paths that climb above the project. A path through `_assets` always
// names the project's assets folder.
std::optional<std::string> resolve_image_link(std::string_view doc_path, std::string_view target);
// The link text that leads from the document at `doc_path` to the
// project-relative `target`: ".." per folder left, then the rest of the
// target, each component percent-encoded.
std::string relative_link(std::string_view doc_path, std::string_view target);
// The picture a `portrait` front-matter value names: its text, trimmed,
// read as a link from a codex entry; none unless that is an image inside
// `_assets/` (null, a non-text value or blank text give none too).
std::optional<std::string> parse_portrait(const yaml::Generic* value);

}  // namespace zazuv::assets
