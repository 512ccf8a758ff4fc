#pragma once
// A ZIP archive built in memory, entries in the order they are added.

#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zazuv::export_ {

class ZipWriter {
 public:
  // `stored`: no compression (the EPUB mimetype); else Deflate.
  void add(std::string name, std::string bytes, bool stored = false);
  // The archive, or the ZIP library's message.
  std::expected<std::string, std::string> finish() const;

 private:
  struct Entry {
    std::string name;
    std::string bytes;
    bool stored;
  };
  std::deque<Entry> entries_;
};

}  // namespace zazuv::export_
