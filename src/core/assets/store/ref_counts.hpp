#pragma once
// How many documents and templates use each picture.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv {
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::assets {

// The images their bodies link and a codex entry's portrait, each counted
// once per document; keyed by the exact project-relative path.
std::map<std::string, std::size_t> ref_counts(ProjectStore& store);
// The pictures one document uses, as ref_counts counts them.
std::vector<std::string> doc_assets(std::string_view path, const FrontMatter& front, std::string_view body);

}  // namespace zazuv::assets
