#pragma once
// The extended grapheme cluster segmenter (UAX #29) of the text services.

#include <unicode/brkiter.h>

namespace zazuv::text {

// One segmenter per thread: creating one costs far more than segmenting a
// typical document. Null (after one warning) when ICU cannot make one. A
// caller that points it at a text resets it before returning, so that no
// pointer into the caller's text stays behind.
icu::BreakIterator* grapheme_iterator();

}  // namespace zazuv::text
