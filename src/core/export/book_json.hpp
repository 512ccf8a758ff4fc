#pragma once
// The export document's JSON form: fields by their own names, in the
// record's order, absent values as null. The PDF writer hands it (changed)
// to the typesetting engine, so its shape is an outside format.

#include "base/json/value.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_ {

json::Value to_json_value(const Inline& i);
json::Value to_json_value(const Block& b);
json::Value to_json_value(const std::vector<Block>& blocks);
// A chapter as the book's form holds it: in a part's chapters, or
// (`division`) as a division of its own, tagged "chapter".
json::Value to_json_value(const Chapter& ch, bool division);
json::Value to_json_value(const ExportBook& book);

}  // namespace zazuv::export_
