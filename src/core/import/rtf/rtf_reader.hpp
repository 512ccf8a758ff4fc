#pragma once
// The RTF of Scrivener 3 texts, notes and comments read into Markdown:
// paragraphs, emphasis, headings, footnotes, annotations, inline notes and
// comment links, hyperlinks and pictures. Fonts, colours, tables and list
// numbers are dropped. The reader never fails and never touches a file:
// pictures go to a sink the caller supplies.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/import/import_records.hpp"

namespace zazuv::rtf {

// One entry of an item's comment table, keyed by the upper-cased comment id.
struct ScrivenerComment {
  std::string text;  // RTF, as the comments file holds it
  bool footnote = false;
};
using CommentTable = std::map<std::string, ScrivenerComment>;

// A picture the text names by file name.
struct NamedPicture {
  std::string name;
};
// A picture carried in the text.
struct EmbeddedPicture {
  std::string bytes;
  std::string format;  // "png" or "jpg"
};
using RtfPictureRef = std::variant<NamedPicture, EmbeddedPicture>;
// Answers the Markdown to insert for a picture, or nothing.
using PictureSink = std::function<std::optional<std::string>(const RtfPictureRef&)>;

struct RtfWarning {
  ImportIssueKind kind = ImportIssueKind::malformed;
  std::string text;
  bool operator==(const RtfWarning&) const = default;
};

struct RtfOutput {
  std::string markdown;
  std::vector<RtfWarning> warnings;
};

inline constexpr std::size_t kMaxOpenGroups = 10'000;

RtfOutput read_rtf(std::string_view bytes, const CommentTable& comments, const PictureSink& pictures);
// A sink that keeps no picture.
std::optional<std::string> drop_picture(const RtfPictureRef&);

}  // namespace zazuv::rtf
