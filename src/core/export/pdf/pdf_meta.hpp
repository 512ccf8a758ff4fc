#pragma once
// The PDF's own identity, set after the engine: the engine writes its own
// name as the creator and an identifier of its own.
//
// This file and pdf_meta.cpp stay within C++17 and the standard library:
// libqpdf's headers do not compile as C++23 with clang, so that source is
// built on its own in C++17.

#include <string>

namespace zazuv::pdf {

// Sets the document information's creator (and the XMP metadata's creator
// tool) to "Zazuv" and the document identifier (the first half of the
// trailer's /ID, and the XMP document id) to `identifier`. False, with the
// reason in `error`, when the PDF cannot be read or written again.
bool set_identity(const std::string& pdf, const std::string& identifier, std::string& out, std::string& error);

}  // namespace zazuv::pdf
