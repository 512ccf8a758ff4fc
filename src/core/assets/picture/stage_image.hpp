#pragma once
// Pictures an import collects before it writes anything: each content once,
// prepared, under the name it will have in the assets folder.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/assets/picture/prepare_image.hpp"

namespace zazuv::assets {

struct ImageBatch {
  std::map<std::string, std::string> name_by_hash;  // content hash -> staged name
  std::vector<PreparedImage> files;                 // to write into _assets on commit
};

// The staged name: the one given before for the same bytes, else the
// prepared picture's name, appended to the batch; a refusal is the answer.
Result<std::string> stage_image(ImageBatch& batch, std::string_view offered_name, std::string_view bytes);

}  // namespace zazuv::assets
