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

// The same step through qpdf alone, which reads and writes any PDF.
bool set_identity_qpdf(const std::string& pdf, const std::string& identifier, std::string& out, std::string& error);

// The same step without qpdf's object model, far faster, for the files the
// engine writes: the bytes qpdf would write (the clock-drawn half of /ID
// aside). False, with `out` untouched, for a file with anything it does
// not handle (object streams, a cross-reference stream, encryption,
// updates, comments, escaped names, compressed metadata, ...); set_identity
// then goes through qpdf.
bool set_identity_direct(const std::string& pdf, const std::string& identifier, std::string& out);

// The XMP part of the step, shared by both: the creator tool and the
// document id set in the metadata's text; true when either was found.
bool set_xmp_identity(std::string& xml, const std::string& identifier);

}  // namespace zazuv::pdf
