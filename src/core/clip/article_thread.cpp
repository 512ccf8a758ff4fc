#include "core/clip/article_thread.hpp"

#include <optional>

#include "core/clip/stack_thread.hpp"

namespace zazuv::clip {

std::expected<ConvertedPage, Failure> extract_article(std::string_view html, std::string_view final_url) {
  std::optional<std::expected<ConvertedPage, Failure>> result;
  auto started = run_on_stack(kArticleThreadName, kArticleStackBytes, [&] {
    // A library failure inside the conversion (out of memory on a huge
    // tree, for one) ends the conversion, not the program.
    try {
      result = html_to_markdown(html, final_url);
    } catch (...) {
      result.reset();
    }
  });
  if (!started) return std::unexpected(Failure{ClipFailure::no_article, started.error()});
  if (!result) return std::unexpected(Failure{ClipFailure::no_article, std::string(kReaderBroke)});
  return std::move(*result);
}

}  // namespace zazuv::clip
