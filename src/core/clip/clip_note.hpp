#pragma once
// Writing a clip into the research folder as a Markdown note with its
// source, time of saving, byline and site in the front matter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/clip/web_clip_result.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::research {

struct ClipNote {
  std::string title;
  std::optional<std::string> source;
  std::optional<std::string> byline;
  std::optional<std::string> site;
  std::string body;
  std::uint32_t images = 0;
  std::uint32_t images_skipped = 0;
};

// Takes the store lock; the file is named from the title.
Result<WebClipResult> save_clip_note(ProjectHandle& handle, const ClipNote& note);

}  // namespace zazuv::research
