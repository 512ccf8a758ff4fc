/*
 * Creates the calling thread's ICU character iterator on the first call and hands out the same one
 * afterwards; a failed creation is remembered as null, so it is neither retried nor warned about
 * again.
 */
#include "core/text/grapheme.hpp"

#include <memory>

#include <unicode/locid.h>

#include <fmt/format.h>

#include "base/error.hpp"

namespace zazuv::text {

icu::BreakIterator* grapheme_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      util::warn(fmt::format("grapheme segmentation unavailable: {}", u_errorName(status)));
      bi.reset();
    }
    return bi;
  }();
  return it.get();
}

}  // namespace zazuv::text
