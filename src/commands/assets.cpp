// The assets commands: listing the assets folder, and storing a picture the
// interface holds (base64) or one the user picked on disk. The storing work
// runs on the blocking pool with a copied handle, so decoding and scaling a
// large picture never holds a lock the interface waits on.
#include "commands/areas.hpp"
#include "core/assets/data_url.hpp"
#include "core/assets/store/add_asset.hpp"

namespace zazuv::commands::assets_area {

Reply list(Call& call) {
  return with_handle(call, [](ProjectHandle& p) { return assets::list_project_assets(p); });
}

Reply add(Call& call) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  Args args(call);
  auto name = args.get<std::string>("name");
  auto data = args.get<std::string>("data");
  if (!args) return args.error();
  return run_blocking(call, [h = std::move(*handle), name = std::move(name), data = std::move(data)]() mutable {
    auto added = [&]() -> Result<AssetAdded> {
      const std::string bytes = TRY(assets::decode_data_url(data));
      return assets::add_asset(*h, name, bytes);
    }();
    h.reset();
    return added;
  });
}

Reply import_file(Call& call) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  return run_blocking(call, [h = std::move(*handle), path = std::move(path)]() mutable {
    auto added = assets::import_asset_file(*h, path);
    h.reset();
    return added;
  });
}

}  // namespace zazuv::commands::assets_area

namespace zazuv::commands {

void register_assets(CommandRegistry& r) {
  using namespace assets_area;
  r.add("assets_list", list);
  r.add("asset_add", add);
  r.add("asset_import", import_file);
}

}  // namespace zazuv::commands
