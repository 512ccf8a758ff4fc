#pragma once
// The Markdown writer: CommonMark with footnotes, strikethrough and
// CriticMarkup for the review marks that remain. It never fails.

#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_book.hpp"

namespace zazuv::export_::md {

std::string write_book(const ExportBook& book, std::string_view images_dir);

std::string escape_text(std::string_view text, bool line_start);
std::string prefix_lines(std::string_view text, std::string_view first, std::string_view later);
std::string link_destination(std::string_view url);
std::size_t longest_backtick_run(std::string_view text);
// Every byte other than an ASCII letter, digit, "-", ".", "_", "~" as
// "%XX".
std::string percent_encode(std::string_view text);

}  // namespace zazuv::export_::md
