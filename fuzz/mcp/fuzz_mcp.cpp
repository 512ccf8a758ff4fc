// Feeds arbitrary bytes to zazuv-mcp as one input line, over a small project
// made on the first call, and to the text helpers of the search tool. An
// answer must be one line holding one JSON-RPC object; nothing may crash;
// the search tokens must be those ICU gives for the whole text.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/read_only_file_access.hpp"
#include "base/json/parse.hpp"
#include "core/ai/memfile.hpp"
#include "core/ai/memory.hpp"
#include "core/ai/search_tokens.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tools.hpp"

using namespace zazuv;

namespace {

void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const std::string& fixture_project() {
  static const std::string root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zazuv-fuzz-mcp-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    put(std::filesystem::path(tmpl) / "zazuv.yaml", "id: fuzz0001\ntitle: Fuzz\n");
    put(std::filesystem::path(tmpl) / "manuscript/a.md", "---\nid: scene001\ntitle: A\n---\nThe bells rang.\n");
    put(std::filesystem::path(tmpl) / "codex/lore/b.md", "---\nid: lore0001\n---\nbells\n");
    return tmpl;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const ReadOnlyFileAccess files;
  const mcp::McpServer server{fixture_project(), files};

  if (input.find('\n') == std::string_view::npos) {
    if (auto answer = mcp::answer_line(server, input)) {
      if (answer->find('\n') != std::string::npos) std::abort();
      auto parsed = json::parse(*answer);
      if (!parsed || !parsed->is_object()) std::abort();
      const json::Value* version = parsed->find("jsonrpc");
      if (!version || !version->is_string() || version->as_string() != "2.0") std::abort();
    }
  }

  // The cut into ASCII runs and table-read pieces gives what ICU gives for
  // the whole text at once.
  std::vector<std::string> whole;
  memory::detail::icu_tokens(
      input, [](void* out, std::string_view t) { static_cast<std::vector<std::string>*>(out)->emplace_back(t); },
      &whole);
  if (memory::search_tokens(input) != whole) std::abort();
  const std::string snip = tools::snippet(input, input);
  if (snip.size() > 4 * 200) std::abort();
  (void)memfile::parse_fingerprint(input);
  (void)memfile::fingerprint(input, input);
  (void)memory::parse_scene_memory(input, "scene001");
  return 0;
}
