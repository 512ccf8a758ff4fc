#pragma once
// A clipped HTML page made into a Markdown note body: the page bounded
// before parsing, cleaned of embedded content, event handlers and script
// links, its article found and rendered, links to scripts and data reduced
// to their text, and what is left tested for enough readable content.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/clip/clip_failure.hpp"

namespace zazuv::clip {

inline constexpr std::size_t kMinContentChars = 140;
inline constexpr std::size_t kClipTitleLimit = 200;
inline constexpr std::string_view kTooManyElements = "too many or too deep elements";

struct ConvertedPage {
  std::string title;
  std::optional<std::string> byline;
  std::optional<std::string> site_name;
  std::string markdown;
  bool operator==(const ConvertedPage&) const = default;
};

std::expected<ConvertedPage, Failure> html_to_markdown(std::string_view html, std::string_view final_url);

// Backslash escapes that Markdown does not need taken out again, outside
// fenced blocks and code spans.
std::string unescape_markdown(std::string_view text);
// Replaces links whose target is a javascript:, vbscript: or data: address
// by their text.
std::string drop_script_links(std::string_view markdown);
// The characters that count as readable content: not white space and not
// Markdown punctuation, with link targets left out.
std::size_t content_chars(std::string_view markdown);
// Blank runs folded, at most 200 characters, trimmed; none when empty.
std::optional<std::string> clean_meta_text(std::string_view text);

}  // namespace zazuv::clip
