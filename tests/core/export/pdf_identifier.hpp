#pragma once

#include <string>

namespace zazuv::pdf {

// The first string of a PDF's trailer /ID, read by libqpdf. Kept in a
// source of its own: libqpdf's headers compile as C++17 only with clang.
std::string first_identifier(const std::string& pdf_bytes);

}  // namespace zazuv::pdf
