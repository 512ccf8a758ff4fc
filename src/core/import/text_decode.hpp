#pragma once
// Turning outside bytes into UTF-8: the decoders of the Encoding Standard
// the importers need, by label, with byte-order-mark sniffing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::import {

// Well-formed UTF-8 with U+FFFD for every ill-formed part.
std::string utf8_lossy(std::string_view bytes);
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);
std::string windows_1252_to_utf8(std::string_view bytes);

// One decoder for a label of the Encoding Standard ("windows-1252",
// "utf-8", "shift_jis", "macintosh", ...). A leading byte-order mark picks
// UTF-8 or UTF-16 instead, as the standard's decode does.
class TextDecoder {
 public:
  explicit TextDecoder(std::string label);
  ~TextDecoder();
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;
  const std::string& label() const { return label_; }
  // True when the label names a decoder this build has.
  bool usable() const;
  std::string decode(std::string_view bytes);

 private:
  struct Converter;
  std::string label_;
  std::unique_ptr<Converter> converter_;
};

struct DecodedText {
  std::string text;
  std::optional<std::string> encoding;  // "UTF-16" or "Windows-1252" when converted
};

// UTF-8 (a byte-order mark dropped) as it is; UTF-16 by its byte-order mark;
// anything else as Windows-1252.
DecodedText decode_text(std::string_view bytes);

}  // namespace zazuv::import
