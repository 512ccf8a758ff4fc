#pragma once
// The zazuv-asset scheme: pictures of the open project and PDF files of its
// research folder, loaded through the project's one protocol loader and
// answered with the file or a bare status (403 refused, 404 not there or
// no project open).

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window/interface_assets.hpp"

namespace zazuv::commands {
struct AppState;
}
namespace zazuv::lib {
class Runtime;
}

namespace zazuv::asset_protocol {

// The origins under which the web view shows the embedded interface, in
// the order they are compared with a request's Origin.
inline constexpr std::array<std::string_view, 3> kInterfaceOrigins = {
    "http://zazuv.localhost", "https://zazuv.localhost", "zazuv://localhost"};

// Delivers the one answer of a request, from any thread.
using Responder = std::function<void(interface::Response)>;

// The path of a scheme address (no query, no fragment) without one leading
// "/", still percent-encoded; empty when the address has none.
std::string request_path(std::string_view uri);

// Builds the answer and hands it to the responder.
void respond(const std::optional<std::filesystem::path>& root, std::string_view path,
             const std::optional<std::string>& origin, const Responder& responder);

// Takes the open project's root now and answers on the blocking pool.
void handle_request(commands::AppState& state, lib::Runtime& runtime, std::string_view uri,
                    std::optional<std::string> origin, Responder responder);

}  // namespace zazuv::asset_protocol
