#pragma once
// One web clip from the address to the saved research item, and the text
// clip that saves what the interface already holds.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "core/clip/fetch_page.hpp"
#include "core/clip/web_clip_result.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::research {

inline constexpr std::string_view kPictureNotSaved = "a web clip picture wasn't saved: {}";

// Fetch and network failures are a failed result; only project matters
// (writing, listing, the store) fail with a CoreError. Nothing is written
// when the flag is set before the pictures are stored.
Result<WebClipResult> clip_web_page(ProjectHandle& handle, const std::shared_ptr<net::FetchClient>& client,
                                    const clip::TaskSpawner& spawn, std::string_view url, bool images,
                                    const net::CancelFlag& cancel);

}  // namespace zazuv::research

namespace zazuv::clip {

inline constexpr std::string_view kDefaultClipTitle = "Web clip";

Result<WebClipResult> save_text_clip(ProjectHandle& handle, std::string_view url, std::string_view title,
                                     std::string_view text);

}  // namespace zazuv::clip
