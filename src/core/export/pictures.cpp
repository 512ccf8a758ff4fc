/*
 * Finds the pictures a book refers to, loads those it can use and removes the others from its
 * blocks. Asset paths are gathered from scenes and notes first; each file is then checked for
 * location, size and header, given a unique output name and stored in the image table. A second
 * walk over the same blocks drops every asset that was not kept, so it must come after loading.
 * Format and pixel size come from header bytes alone, not from the file name.
 */
#include "core/export/pictures.hpp"

#include <unicode/uchar.h>

#include <set>

#include "base/unicode.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::export_ {

namespace {

// These readers check no bounds, so callers test the size first. The casts keep bytes from 0x80 up
// from being sign-extended where char is signed.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (static_cast<unsigned char>(b[at + 2]) << 16);
}

// A zero side or one above 100000 pixels makes the whole picture unrecognised, whatever its
// format.
std::optional<PictureInfo> sized(std::string mime, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0 || w > 100000 || h > 100000) return std::nullopt;
  return PictureInfo{std::move(mime), w, h};
}

// Walks the segments after the two-byte start marker until a frame header gives the size. The loop
// bound covers the furthest read, at i + 8.
std::optional<PictureInfo> probe_jpeg(std::string_view b) {
  std::size_t i = 2;
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    auto marker = static_cast<unsigned char>(b[i + 1]);
    // A marker may be preceded by extra 0xFF fill bytes, so move on by one only.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone, with no length field to read.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    std::uint32_t len = be16(b, i + 2);
    if (len < 2) return std::nullopt;
    // C4, C8 and CC lie within the frame header range but carry no picture size.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) return sized("image/jpeg", be16(b, i + 7), be16(b, i + 5));
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    i += 2 + len;
  }
  return std::nullopt;
}

bool letter_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<PictureInfo> probe_picture(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return sized("image/png", be32(b, 16), be32(b, 20));
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return sized("image/gif", le16(b, 6), le16(b, 8));
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return probe_jpeg(b);
  if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    std::string_view chunk = b.substr(12, 4);
    // Lossy WebP: the upper two bits of each size field are scaling, so they are masked off.
    if (chunk == "VP8 " && b.size() >= 30 && b.substr(23, 3) == "\x9d\x01\x2a")
      return sized("image/webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    if (chunk == "VP8L" && b.size() >= 25 && static_cast<unsigned char>(b[20]) == 0x2F) {
      // Lossless WebP packs two 14-bit sizes, each stored less one: a low field of 799 means width
      // 800.
      std::uint32_t bits = static_cast<unsigned char>(b[21]) | (static_cast<unsigned char>(b[22]) << 8) |
                           (static_cast<unsigned char>(b[23]) << 16) |
                           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[24])) << 24);
      return sized("image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") return sized("image/webp", le24(b, 24) + 1, le24(b, 27) + 1);
  }
  return std::nullopt;
}

std::string picture_file_name(std::string_view asset_path) {
  std::string_view p = asset_path;
  if (p.starts_with("_assets/")) p.remove_prefix(8);
  std::string out;
  // Works on whole code points, so accented letters survive and each replaced character gives one
  // dash: "_assets/maps/north 1.png" becomes "maps-north-1.png".
  for (char32_t c : unicode::to_utf32(p)) {
    if (letter_digit(c) || c == '.' || c == '_' || c == '-')
      unicode::append_utf8(out, c);
    else
      out.push_back('-');
  }
  return out;
}

void collect_pictures(ExportBook& book, const FileAccess& fs, const std::filesystem::path& root) {
  std::vector<std::string> assets;
  auto gather = [&](Block& b) { ir::distinct_image_assets(assets, b); };
  for (Division& d : book.divisions)
    for (Chapter& c : d.chapters)
      for (Scene& s : c.scenes) for_each_block(s.blocks, gather);
  for (Note& n : book.notes) for_each_block(n.blocks, gather);

  std::set<std::string> used;  // lower-cased names
  std::vector<std::string> kept;
  for (const std::string& asset : assets) {
    // A picture reached through a link out of the project is left out: an
    // exported book must not carry the exporter's own files.
    if (auto outside = project::leads_outside(fs, root, root / asset); !outside || *outside) continue;
    auto bytes = fs.read_capped(root / asset, kMaxPictureBytes);
    if (!bytes || bytes->size() > kMaxPictureBytes) continue;
    std::optional<PictureInfo> info = probe_picture(*bytes);
    if (!info) continue;
    std::string name = picture_file_name(asset);
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "png" : name.substr(dot + 1);
    std::string file = stem + "." + ext;
    // Different paths can give one name: "_assets/a/b.png" and "_assets/a-b.png" become "a-b.png"
    // and "a-b-2.png". Names differing only in ASCII case also count as taken.
    for (int k = 2; used.contains(lower_ascii(file)); ++k) file = stem + "-" + std::to_string(k) + "." + ext;
    used.insert(lower_ascii(file));
    // The table is keyed by the original asset path, not the output name; the bytes are moved, so
    // the header must be probed before this.
    book.image_table.emplace(asset, ExportImage{file, info->mime, std::move(*bytes), info->width, info->height});
    kept.push_back(asset);
  }
  std::uint32_t skipped = 0;
  auto drop = [&](Block& b) { ir::drop_unloaded_image_assets(kept, skipped, b); };
  for (Division& d : book.divisions)
    for (Chapter& c : d.chapters)
      for (Scene& s : c.scenes) for_each_block(s.blocks, drop);
  for (Note& n : book.notes) for_each_block(n.blocks, drop);
  book.images_skipped = skipped;
}

}  // namespace zazuv::export_
