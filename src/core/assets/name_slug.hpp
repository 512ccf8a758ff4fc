#pragma once
// The readable part of an asset file's name, and the whole name.

#include <string>
#include <string_view>

namespace zazuv::assets {

// The offered name without its extension, decomposed (NFKD) to ASCII,
// lower-cased, every run of other characters one '-', trimmed of '-', at
// most 40 characters; "image" when nothing is left.
std::string name_slug(std::string_view offered_name);
// "{slug}-{first 12 of hash}.{ext}".
std::string asset_file_name(std::string_view offered_name, std::string_view hash, std::string_view ext);

}  // namespace zazuv::assets
