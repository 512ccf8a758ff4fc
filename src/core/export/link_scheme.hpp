#pragma once
// Links that would run code when followed.

#include <string_view>

namespace zazuv::export_ {

// True for a URL whose scheme (the text before its first ":", trimmed and
// lower-cased) is javascript, vbscript or data. Every writer turns such a
// link into its plain content.
bool is_script_url(std::string_view url);

// True for a URL that names its own scheme ("https:", "mailto:"), and so
// points outside the book. A path or a fragment names a file of the
// project, which an EPUB does not carry: its writer keeps only the text.
bool has_scheme(std::string_view url);

}  // namespace zazuv::export_
