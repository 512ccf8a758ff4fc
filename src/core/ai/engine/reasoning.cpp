/*
 * Turns a thinking level of 0 to 3 into the one reasoning setting to send for a provider and
 * model, and says how many tokens to set aside for it. choice_for branches on the provider and the
 * known ReasoningCaps, using choose_effort where a list of efforts is known and gemini_choice for
 * Gemini. thinking_reserve calls choice_for again to see whether thinking ends up switched off.
 * strip_think and estimate_tokens work on text alone, and nothing here keeps state between calls.
 */
#include "core/ai/engine/reasoning.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zazuv {
namespace reasoning {
namespace {

// The index is the rank that choose_effort compares, so the order must run from weakest to
// strongest, and "none" must stay at 0, which is tested by number.
constexpr std::array<std::string_view, 7> kEfforts = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 4> kLevels = {"none", "low", "medium", "high"};

using State = ReasoningCaps::State;

// Never gives "none": levels 0 and 1 both become "low".
ReasoningChoice effort_or_low(std::uint8_t think) {
  return ReasoningChoice::effort(std::string(think == 0 ? "low" : level_word(think)));
}

std::optional<ReasoningChoice> gemini_choice(std::string_view model_id, std::uint8_t think) {
  std::string id(model_id);
  for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!id.starts_with("gemini-")) return std::nullopt;
  std::string_view rest = std::string_view(id).substr(7);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  bool lite = id.find("flash-lite") != std::string::npos;
  // std::stoi throws on an empty string, so an id such as "gemini-flash" must skip this. The
  // length test below likewise keeps it from a number too large for int.
  if (digits > 0) {
    // Long digit runs are generation 3 or later all the same.
    bool three_up = digits > 2 || std::stoi(std::string(rest.substr(0, digits))) >= 3;
    if (three_up) {
      // Generation 3 has no "off" in this table: level 0 sends LOW, the same as level 1, except
      // for flash-lite, which gets no setting.
      static constexpr std::array<std::string_view, 4> kGem = {"LOW", "LOW", "MEDIUM", "HIGH"};
      if (think == 0 && lite) return std::nullopt;
      return ReasoningChoice::gemini_level(std::string(kGem[std::min<std::uint8_t>(think, 3)]));
    }
  }
  if (rest.starts_with("2.5")) {
    static constexpr std::array<std::uint32_t, 4> kBudget = {0, 1024, 8192, 24576};
    if (think == 0) {
      if (lite) return std::nullopt;
      // At level 0 a 2.5 pro model gets a budget of 128 and other non-lite 2.5 models get 0.
      // thinking_reserve reads only the 0 as thinking switched off.
      return ReasoningChoice::gemini_budget(id.find("pro") != std::string::npos ? 128 : 0);
    }
    return ReasoningChoice::gemini_budget(kBudget[std::min<std::uint8_t>(think, 3)]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> parse_effort(std::string_view word) {
  for (std::size_t i = 0; i < kEfforts.size(); ++i)
    if (kEfforts[i] == word) return i;
  return std::nullopt;
}

std::string_view level_word(std::uint8_t think) { return kLevels[std::min<std::uint8_t>(think, 3)]; }

// Picks the weakest listed effort at or above the wanted one, else the strongest below it. With
// low and high listed, "medium" gives "high"; with none and low listed, "high" gives "low",
// because "none" is never taken as a step down.
std::optional<std::string> choose_effort(std::span<const std::string> efforts, bool mandatory,
                                         std::string_view wanted) {
  // An unknown wanted word counts as rank 0, so the weakest usable effort in the list wins.
  std::size_t w = parse_effort(wanted).value_or(0);
  std::optional<std::size_t> up, down;
  for (const auto& e : efforts) {
    auto r = parse_effort(e);
    if (!r || (mandatory && *r == 0)) continue;
    if (*r >= w) {
      if (!up || *r < *up) up = r;
    } else if (*r != 0) {
      if (!down || *r > *down) down = r;
    }
  }
  if (up) return std::string(kEfforts[*up]);
  if (down) return std::string(kEfforts[*down]);
  return std::nullopt;
}

std::optional<ReasoningChoice> choice_for(AiProviderId provider, std::string_view model_id,
                                          const std::optional<ReasoningCaps>& caps_in, std::uint8_t think) {
  ReasoningCaps caps = caps_in.value_or(ReasoningCaps{});
  std::string word(level_word(think));
  switch (provider) {
    case AiProviderId::anthropic:
      switch (caps.state) {
        case State::no_information:
        case State::reasons: return effort_or_low(think);
        case State::no_reasoning: return std::nullopt;
        case State::reasons_with:
          // "none" is not sent to Anthropic: level 0 asks for "low" if the model lists it and
          // otherwise leaves the setting out.
          if (think == 0) {
            if (std::ranges::find(caps.efforts, "low") != caps.efforts.end()) return ReasoningChoice::effort("low");
            return std::nullopt;
          }
          if (auto e = choose_effort(caps.efforts, true, word)) return ReasoningChoice::effort(*e);
          return std::nullopt;
      }
      break;
    case AiProviderId::openai:
    case AiProviderId::openrouter:
    case AiProviderId::chatgpt:
      switch (caps.state) {
        case State::no_information: return effort_or_low(think);
        case State::no_reasoning: return std::nullopt;
        case State::reasons_with:
          if (auto e = choose_effort(caps.efforts, caps.mandatory, word)) return ReasoningChoice::effort(*e);
          return std::nullopt;
        case State::reasons:
          // Without a list of efforts the level word is sent as it stands, so level 0 would send
          // "none", which a model with mandatory reasoning cannot honour.
          if (think == 0 && caps.mandatory) return ReasoningChoice::effort("low");
          return ReasoningChoice::effort(word);
      }
      break;
    case AiProviderId::gemini:
      if (caps.state == State::no_reasoning) return std::nullopt;
      return gemini_choice(model_id, think);
    case AiProviderId::ollama:
      if (caps.state == State::no_reasoning) return std::nullopt;
      // These models take an effort word instead of a boolean. The test comes before
      // caps.reasons() so that it also holds when nothing is known of the model.
      if (model_id.starts_with("gpt-oss")) return ReasoningChoice::ollama_think(json::Value(think == 0 ? "low" : word));
      if (caps.reasons()) return ReasoningChoice::ollama_think(json::Value(think != 0));
      return std::nullopt;
    case AiProviderId::custom: return std::nullopt;
  }
  return std::nullopt;
}

// Works from the setting that would really be sent. An OpenAI model in State::reasons gets 6000 at
// level 2, but 0 at level 0, where the choice is "none", unless reasoning is mandatory.
std::uint32_t thinking_reserve(AiProviderId provider, std::string_view model_id,
                               const std::optional<ReasoningCaps>& caps, std::uint8_t think) {
  auto choice = choice_for(provider, model_id, caps, think);
  if (choice) {
    if (choice->kind == ReasoningChoice::Kind::effort && choice->word == "none") return 0;
    if (choice->kind == ReasoningChoice::Kind::gemini_budget && choice->budget == 0) return 0;
    if (choice->kind == ReasoningChoice::Kind::ollama_think && choice->think.is_bool() && !choice->think.as_bool())
      return 0;
  }
  auto state = caps ? caps->state : State::no_information;
  if (state == State::no_reasoning) return 0;
  // With no information an effort is only a guess and reserves nothing. A Gemini or Ollama setting
  // still counts: "gpt-oss" at level 3 reserves 12000.
  if (state == State::no_information && (!choice || choice->kind == ReasoningChoice::Kind::effort)) return 0;
  static constexpr std::array<std::uint32_t, 4> kReserve = {800, 2000, 6000, 12000};
  return kReserve[std::min<std::uint8_t>(think, 3)];
}

std::string strip_think(std::string_view text, bool lenient) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  constexpr std::string_view kOpen = "<think>", kClose = "</think>";
  // The white space between two blocks goes with the first, so that the
  // second is taken as reasoning too; after the last block it stays.
  auto to_next_block = [&] {
    std::string_view next = text;
    while (!next.empty() && is_space(next.front())) next.remove_prefix(1);
    if (next.starts_with(kOpen)) text = next;
  };
  // Lenient mode handles a reply that has a closing tag but no opening one. "plan</think>Answer"
  // becomes "Answer", while "One.\n\nTwo </think> three" stays whole, since the tag may be part of
  // the answer.
  if (lenient && !text.starts_with(kOpen)) {
    auto close = text.find(kClose);
    if (close != std::string_view::npos && text.substr(0, close).find(kOpen) == std::string_view::npos) {
      std::string_view before = text.substr(0, close);
      std::string_view after = text.substr(close + kClose.size());
      // Only blanks on the tag's own line are trimmed, because the line breaks must survive for
      // the own_line test.
      std::string_view b = before;
      while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.remove_suffix(1);
      std::string_view a = after;
      while (!a.empty() && (a.front() == ' ' || a.front() == '\t' || a.front() == '\r')) a.remove_prefix(1);
      bool own_line = !b.empty() && b.back() == '\n' && !a.empty() && a.front() == '\n';
      bool no_paragraph = before.find("\n\n") == std::string_view::npos;
      if (own_line || no_paragraph) {
        text = after;
        to_next_block();
      }
    }
  }
  while (text.starts_with(kOpen)) {
    auto close = text.find(kClose, kOpen.size());
    // A block that never closes leaves no answer, so the result is empty.
    if (close == std::string_view::npos) return {};
    text = text.substr(close + kClose.size());
    to_next_block();
  }
  return std::string(text);
}

}  // namespace reasoning

namespace engine {

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint64_t cjk = 0, other = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length. A stray continuation byte or an invalid lead counts as
    // one character, so the loop always moves on.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below inside the text.
    if (i + len > text.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each continuation byte adds six bits: E4 B8 80 starts as 4, becomes 0x138 and then 0x4E00,
    // which counts as wide.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    bool wide = (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F);
    if (wide) ++cjk; else ++other;
  }
  // Adding 3 before dividing rounds up: five letters and two kanji give 2 + 2 = 4.
  std::uint64_t total = cjk + (other + 3) / 4;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

}  // namespace engine
}  // namespace zazuv
