/*
 * Sets the creator and the document identifier in a finished PDF, both in its own dictionaries and
 * in its XMP text. set_identity tries the direct edit first and falls back to set_identity_qpdf,
 * which parses the file, changes the objects and writes it all out again.
 */
#include "core/export/pdf/pdf_meta.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>

namespace zazuv::pdf {

namespace {

const char* const kCreator = "Zazuv";

// Goes character by character, so the ampersands it adds are not escaped a second time.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Replaces the text of the first <tag>...</tag> element; true when found.
bool replace_element(std::string& xml, const std::string& tag, const std::string& text) {
  std::string open = "<" + tag + ">";
  std::string close = "</" + tag + ">";
  std::size_t a = xml.find(open);
  if (a == std::string::npos) return false;
  std::size_t from = a + open.size();
  std::size_t b = xml.find(close, from);
  if (b == std::string::npos) return false;
  xml.replace(from, b - from, text);
  return true;
}

void set_xmp(QPDF& pdf, const std::string& identifier) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle meta = root.getKey("/Metadata");
  if (!meta.isStream()) return;
  std::shared_ptr<Buffer> data = meta.getStreamData(qpdf_dl_generalized);
  std::string xml(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  if (set_xmp_identity(xml, identifier)) {
    // The text was decoded when read, so the null filter and parameters mark the new data as
    // plain.
    meta.replaceStreamData(xml, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
}

}  // namespace

bool set_xmp_identity(std::string& xml, const std::string& identifier) {
  bool changed = replace_element(xml, "xmp:CreatorTool", kCreator);
  // The call stands left of || so that it runs even when the creator tool was already replaced.
  changed = replace_element(xml, "xmpMM:DocumentID", xml_escape(identifier)) || changed;
  return changed;
}

bool set_identity(const std::string& bytes, const std::string& identifier, std::string& result, std::string& error) {
  if (set_identity_direct(bytes, identifier, result)) return true;
  return set_identity_qpdf(bytes, identifier, result, error);
}

bool set_identity_qpdf(const std::string& bytes, const std::string& identifier, std::string& result,
                       std::string& error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads objects from this buffer on demand, so it has to last until the writer is done.
    std::string copy(bytes);
    pdf.processMemoryFile("book.pdf", copy.data(), copy.size());
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // A PDF without an information dictionary gets one, as an indirect object, which the format
    // requires of /Info.
    if (!info.isDictionary()) {
      info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(kCreator));
    std::string id(identifier);
    // The writer keeps the first string and puts one of its own in place of the second.
    trailer.replaceKey("/ID", QPDFObjectHandle::newArray(
                                  {QPDFObjectHandle::newString(id), QPDFObjectHandle::newString(id)}));
    set_xmp(pdf, identifier);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // The engine's streams are copied as they are, not decoded again.
    writer.setDecodeLevel(qpdf_dl_none);
    // Left on, this would make qpdf deflate streams that carry no filter.
    writer.setCompressStreams(false);
    writer.write();
    std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    // Assigned only after the whole file is written, so a failure in reading or writing leaves
    // `result` as it was.
    result.assign(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace zazuv::pdf
