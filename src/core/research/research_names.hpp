#pragma once
// Names and paths of research files: stems, extensions, the short title of
// an offered file, which files the system's own program may open, and
// which paths lie safely in the research folder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::research {

// The text before the last '.'; the whole name without a '.' or when the
// '.' is its first character.
std::string file_stem(std::string_view name);
// The lower-cased text after the last '.'; empty without a '.' or when the
// only '.' leads.
std::string lower_extension(std::string_view name);
// lower_extension, with "txt" stored as "md".
std::string stored_extension(std::string_view name);
bool is_markdown_ext(std::string_view ext);
// Split at white space, joined by single blanks, at most `limit`
// characters, trimmed.
std::string collapse_spaces_clip(std::string_view text, std::size_t limit);
// The file may be handed to the system's own program: a document, sheet,
// book, picture, sound or film by an allow-list of extensions; never a
// program or script.
bool opens_externally(std::string_view path);
// Below "research/", no '\' or ':', no empty, "." or ".." segment.
bool is_safe_research_path(std::string_view path);
bool is_research_path(std::string_view path);

}  // namespace zazuv::research
