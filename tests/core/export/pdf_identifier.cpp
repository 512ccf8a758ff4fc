/*
 * Reads a PDF's identifier through libqpdf from bytes in memory; "b.pdf" is only a label.
 */
#include "core/export/pdf_identifier.hpp"

#include <qpdf/QPDF.hh>

namespace zazuv::pdf {

std::string first_identifier(const std::string& pdf_bytes) {
  QPDF q;
  q.processMemoryFile("b.pdf", pdf_bytes.data(), pdf_bytes.size());
  return q.getTrailer().getKey("/ID").getArrayItem(0).getStringValue();
}

}  // namespace zazuv::pdf
