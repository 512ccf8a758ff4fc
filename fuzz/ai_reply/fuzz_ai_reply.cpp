// Model answers through every reader of the AI tasks: the JSON finder, the
// note, problem, edit and idea readers, the synopsis text, the story-memory
// reply and the citations. None may crash, and every cite's offsets must lie
// inside its document and in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/tasks/reply.hpp"

using namespace zazuv;

namespace {

ai::ProjectView book() {
  ai::ProjectView v;
  v.documents = {{"s1", "One", "Tobin {>>note<<} sees the \u00E9t\u00E9 tower <!-- hidden --> at dusk.", {}, {}},
                 {"s2", "Two", "Mara \U0001F600 lights the lamp.\n\nThe storm.", {"c1"}, {}}};
  ai::ViewEntry e;
  e.id = "c1";
  e.title = "Tobin";
  e.aliases = {"the keeper"};
  v.entries = {e};
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ai::ProjectView view = book();
  static const memory::NameResolver resolver = memory::build_resolver(view.entries);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  reply::json_items(text);
  reply::synopsis_text(text);
  tasks::read_feedback(text, 3);
  tasks::read_continuity(text, view);
  tasks::read_edits(text, view.documents[1].body);
  tasks::read_ideas(text, view, {{"Mara", 1, ""}, {"Storm", 2, ""}});
  memory::parse_reply(ai::ModelAnswer{std::string(text), 1, 2, 0},
                      memory::ReplyContext{view.documents[0], resolver, AiProviderId::ollama, "m", "t"});
  auto cited = cite::extract_cites(text, {"s1", "s2"}, view);
  for (const auto& c : cited.cites) {
    const auto* doc = view::find_document(view, c.doc);
    if (!doc || c.start > c.end || c.end > unicode::utf16_length(doc->body)) std::abort();
  }
  return 0;
}
