/*
 * Answers a request for a project file in two stages. The caller's thread reads the open project's
 * root and cuts the path out of the address; a job on the blocking pool then loads the file and
 * hands the responder one response. The job owns its root, path and origin, so a project change
 * while it waits does not alter which folder it reads.
 */
#include "desktop/window/asset_protocol.hpp"

#include <algorithm>

#include "base/fs/disk_file_access.hpp"
#include "commands/app_state.hpp"
#include "core/assets/store/asset_loader.hpp"
#include "shell/runtime.hpp"

namespace zazuv::asset_protocol {

std::string request_path(std::string_view uri) {
  std::string_view rest = uri;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

void respond(const std::optional<std::filesystem::path>& root, std::string_view path,
             const std::optional<std::string>& origin, const Responder& responder) {
  if (!root) return responder(interface::Response{404, {}, {}});
  DiskFileAccess disk;
  assets::ProtocolFile file = assets::load_for_protocol(disk, *root, path);
  if (file.kind == assets::ProtocolFile::Kind::refused) return responder(interface::Response{403, {}, {}});
  if (file.kind == assets::ProtocolFile::Kind::not_found) return responder(interface::Response{404, {}, {}});
  interface::Response r;
  // The origin must equal an entry exactly and is then echoed. Any other origin still gets the
  // file, but without this header a browser keeps cross-origin scripts from reading it.
  if (origin && std::find(kInterfaceOrigins.begin(), kInterfaceOrigins.end(), *origin) != kInterfaceOrigins.end()) {
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  }
  r.status = 200;
  r.headers.emplace_back("Content-Type", file.mime);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.body = std::move(file.bytes);
  responder(std::move(r));
}

void handle_request(commands::AppState& state, lib::Runtime& runtime, std::string_view uri,
                    std::optional<std::string> origin, Responder responder) {
  std::optional<std::filesystem::path> root = commands::open_project_root(state);
  runtime.post_blocking([root = std::move(root), path = request_path(uri), origin = std::move(origin),
                         responder = std::move(responder)] { respond(root, path, origin, responder); });
}

}  // namespace zazuv::asset_protocol
