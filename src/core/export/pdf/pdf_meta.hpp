#pragma once
// The PDF's own identity, set after the engine: the engine writes its own
// name as the creator and an identifier of its own.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::pdf {

// Sets the document information's creator (and the XMP metadata's creator
// tool) to "Zazuv" and the document identifier (the first half of the
// trailer's /ID, and the XMP document id) to `identifier`. A PDF that cannot
// be read or written again gives "PDF not written: {}".
Result<std::string> set_identity(std::string_view pdf, std::string_view identifier);

}  // namespace zazuv::pdf
