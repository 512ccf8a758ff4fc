#pragma once
// Finding the Markdown image links and the other links of a text, outside
// fenced code and code spans, and the project pictures they name.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::assets {

struct ImageLink {
  std::string alt;     // as written between "![" and "]"
  std::string target;  // the destination, escapes removed
  std::size_t start = 0;  // offset of the '!'
  std::size_t end = 0;    // offset just after the ')'
  bool operator==(const ImageLink&) const = default;
};

std::vector<ImageLink> find_image_links(std::string_view text);

// A Markdown link (not an image), with where its destination is written.
struct TextLink {
  std::string text;    // as written between "[" and "]"
  std::string target;  // the destination, escapes removed
  std::size_t start = 0;  // offset of the '['
  std::size_t end = 0;    // offset just after the ')'
  // The destination as written (inside its angle brackets, if any).
  std::size_t dest_start = 0;
  std::size_t dest_end = 0;
};
// The inline links of a text, outside fenced code and code spans; images
// are passed over whole.
std::vector<TextLink> find_text_links(std::string_view text);
// After a run of backticks at `at`: just past the next run of the same
// length, or just past the opening run when there is none.
std::size_t skip_code_span(std::string_view text, std::size_t at);
// The distinct pictures under "_assets/" that the text's links name, seen
// from the document's path, in first-seen order.
std::vector<std::string> image_target_set(std::string_view doc_path, std::string_view text);

}  // namespace zazuv::assets
