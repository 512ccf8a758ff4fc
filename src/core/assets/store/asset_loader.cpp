/*
 * Answers a request for a project file in two rounds. The first judges the decoded text of the
 * path and picks the MIME type from its extension, without touching the disk. The second resolves
 * the root and the file with their links and compares the results, because the text alone cannot
 * show where a link leads. The bytes are read only after both rounds, from the resolved path.
 */
#include "core/assets/store/asset_loader.hpp"

#include <algorithm>
#include <system_error>

#include "core/assets/image_link.hpp"

namespace zazuv::assets {
namespace {

ProtocolFile refused_answer() { return {ProtocolFile::Kind::refused, {}, {}}; }
ProtocolFile not_found_answer() { return {ProtocolFile::Kind::not_found, {}, {}}; }

// Refuses empty parts and parts that begin with a dot, so a//b, a/, ../x and .git/x all fail. The
// count is complete only on true: research/a.pdf gives 2.
bool safe_components(std::string_view path, std::size_t& count) {
  count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part.front() == '.') return false;
    ++count;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Strictly below `base` by whole components.
bool strictly_inside(const std::filesystem::path& base, const std::filesystem::path& p) {
  // Comparing components rather than characters keeps /p/book2 from passing as inside /p/book.
  auto b = base.begin(), e = base.end();
  auto q = p.begin();
  for (; b != e; ++b, ++q) {
    if (q == p.end() || *q != *b) return false;
  }
  // Something of p must be left over, so base is not inside itself.
  return q != p.end();
}

bool ends_with_pdf(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".pdf";
}

}  // namespace

// The file must exist for canonical to succeed, so a missing one gives none, which
// load_for_protocol answers as not found.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return abs;
}

ProtocolFile load_for_protocol(const FileAccess& fs, const std::filesystem::path& root, std::string_view requested) {
  // Decoding comes before the checks, so that %2E%2E is judged as two dots and %2F as a slash.
  auto decoded = percent_decode(requested);
  if (!decoded) return refused_answer();
  const std::string& path = *decoded;
  if (path.empty() || path.find('\\') != std::string::npos || path.find(':') != std::string::npos ||
      path.front() == '/' || has_url_scheme(path) || path.find('\0') != std::string::npos)
    return refused_answer();
  std::size_t components = 0;
  if (!safe_components(path, components)) return refused_answer();

  std::string mime;
  bool pdf = false;
  if (auto image = mime_for_path(path)) {
    mime = std::string(*image);
  } else if (ends_with_pdf(path) && components >= 2 && path.starts_with("research/")) {
    mime = "application/pdf";
    pdf = true;
  } else {
    // Other extensions are refused here whether or not the file exists.
    return refused_answer();
  }

  auto real_root = canonical_or_none(root);
  auto real_file = canonical_or_none(root / path);
  if (!real_root || !real_file) return not_found_answer();
  if (!strictly_inside(*real_root, *real_file)) return refused_answer();
  if (pdf) {
    // A link below research may lead elsewhere in the project, which the root test allows; a PDF
    // must also resolve to a place inside the resolved research folder.
    auto research = canonical_or_none(root / "research");
    if (!research || !strictly_inside(*research, *real_file)) return refused_answer();
  }
  // The resolved path holds no link any more; a pipe or device there is
  // refused by the regular-file read instead of blocking the web view.
  auto bytes = fs.read_regular(*real_file, kNoLimit);
  if (!bytes) return not_found_answer();
  return {ProtocolFile::Kind::file, std::move(*bytes), std::move(mime)};
}

}  // namespace zazuv::assets
