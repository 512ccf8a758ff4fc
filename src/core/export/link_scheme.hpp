#pragma once
// Links that would run code when followed.

#include <string_view>

namespace zazuv::export_ {

// True for a URL whose scheme (the text before its first ":", trimmed and
// lower-cased) is javascript, vbscript or data. Every writer turns such a
// link into its plain content.
bool is_script_url(std::string_view url);

}  // namespace zazuv::export_
