// A document body and suggestions as a model might send them, from one
// input: the body up to the first NUL, then one item per NUL-separated part
// (its first byte picks an edit, an anchored note or a note at a position;
// its fields are split at 0x01). Placing must never disturb the text:
// rejecting every mark of the result gives what rejecting the body's own
// gives, each placed item adds exactly one AI comment, and with nothing
// placed the text is the body. HTML comments are left out of the inputs,
// since the resolver drops those that hold no mark.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/place/place.hpp"

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t cut = s.find(sep, at);
    out.push_back(s.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) return out;
    at = cut + 1;
  }
}

zazuv::AiPlaceItem item_of(std::string_view part) {
  const char pick = part.empty() ? 0 : part[0];
  const std::vector<std::string_view> f = split(part.empty() ? part : part.substr(1), '\x01');
  auto field = [&](std::size_t i) { return std::string(i < f.size() ? f[i] : std::string_view()); };
  switch (pick % 3) {
    case 0: return {zazuv::AiPlaceItem::Edit{field(0), field(1), field(2)}};
    case 1: return {zazuv::AiPlaceItem::Note{field(0), field(1), std::nullopt}};
    default: {
      const std::string at = field(0);
      const std::uint32_t pos = at.empty() ? 0 : static_cast<unsigned char>(at[0]);
      return {zazuv::AiPlaceItem::Note{std::nullopt, field(1), pos}};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;  // every item re-scans the whole text
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find("<!--") != std::string_view::npos) return 0;
  const std::vector<std::string_view> parts = split(input, '\0');
  const std::string_view body = parts[0];
  std::vector<zazuv::AiPlaceItem> items;
  for (std::size_t i = 1; i < parts.size() && items.size() < 8; ++i) items.push_back(item_of(parts[i]));
  std::optional<zazuv::AiRange> range;
  if (!items.empty() && (static_cast<unsigned char>(body.empty() ? 0 : body[0]) & 1)) {
    range = zazuv::AiRange{static_cast<std::uint32_t>(body.size() / 4), static_cast<std::uint32_t>(body.size())};
  }

  const zazuv::place::Placed placed = zazuv::place::place_items(body, items, range);
  if (placed.outcomes.size() != items.size()) std::abort();
  std::uint32_t count = 0;
  for (auto o : placed.outcomes) count += o == zazuv::AiPlaceOutcome::placed;
  if (count == 0 && placed.text != body) std::abort();
  if (zazuv::critic::resolve_text(placed.text, true) != zazuv::critic::resolve_text(body, true)) std::abort();
  if (zazuv::place::strip_ai_comments(placed.text).removed != zazuv::place::strip_ai_comments(body).removed + count) {
    std::abort();
  }

  for (std::uint32_t u = 0; u <= body.size() + 2; u += 3) {
    const std::size_t b = zazuv::place::utf16_to_byte(body, u);
    if (b > body.size() || zazuv::place::byte_to_utf16(body, b) > u) std::abort();
  }
  if (zazuv::place::visible_text_all(body).size() > body.size()) std::abort();
  return 0;
}
