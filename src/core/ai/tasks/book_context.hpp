#pragma once
// The book as a question about it sees it: the whole book when it fits the
// budget, else the head, entry lines and scene summaries that fit and the
// scenes retrieval ranks highest, each scene keyed S1, S2, ... in book order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/project_view.hpp"
#include "core/ai/scene_memory.hpp"

namespace zazuv::context {

struct BookContext {
  std::string text;
  std::vector<std::string> docs;  // documents whose full text is in `text`
  std::vector<std::string> keys;  // S<n> is keys[n - 1]
  std::uint32_t tokens = 0;
  bool complete = false;
};

struct TokenAccount {
  std::uint32_t used = 0;
  std::uint32_t limit = 0;
};
// Adds the text's estimate when the total stays within the limit.
bool try_add_tokens(TokenAccount& account, std::string_view text);

std::string full_book(const ai::ProjectView& view);
BookContext book_context(const ai::ProjectView& view, const std::map<std::string, SceneMemory>& current,
                         std::uint32_t budget, std::string_view question);

}  // namespace zazuv::context
