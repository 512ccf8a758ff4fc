// Reasoning settings, thinking reserves, reasoning-block removal and token estimates.
#include <gtest/gtest.h>

#include "core/ai/engine/reasoning.hpp"

namespace zazuv::reasoning {
namespace {

using P = AiProviderId;
using S = ReasoningCaps::State;

// Builds caps for a model whose effort words are known. S::reasons, used directly in the rows
// below, stands for a model that reasons without a known word list.
ReasoningCaps with(std::vector<std::string> efforts, bool mandatory = false) {
  return {S::reasons_with, std::move(efforts), mandatory};
}

// Turns a choice into a short text so that a table row can state it as a literal. "-" means that
// no setting is sent at all, which differs from "effort none" or "budget 0", where thinking is
// switched off explicitly.
std::string show(const std::optional<ReasoningChoice>& c) {
  if (!c) return "-";
  switch (c->kind) {
    case ReasoningChoice::Kind::effort: return "effort " + c->word;
    case ReasoningChoice::Kind::gemini_level: return "level " + c->word;
    case ReasoningChoice::Kind::gemini_budget: return "budget " + std::to_string(c->budget);
    // Here the setting is a JSON value, either a bool or a level word, so the type is tested
    // before it is read.
    case ReasoningChoice::Kind::ollama_think:
      return "think " + (c->think.is_bool() ? std::string(c->think.as_bool() ? "true" : "false") : c->think.as_string());
  }
  return "?";
}

// Shows how a level from 0 to 3 becomes a provider's own setting. Level 0 takes the weakest word
// offered, so {none, low} gives none, but low when reasoning is mandatory. Level 3 asks for high
// and does not reach for max. For Anthropic, {medium, max} steps up to medium at level 1, while
// level 0 sends nothing.
TEST(ChoiceFor, Table) {
  struct Case {
    P provider;
    const char* model;
    // With nullopt nothing is known about the model and its name decides: gemini-2.5-pro gets a
    // budget of 128 at level 0, where flash can go down to 0. Names match in either case. A known
    // no_reasoning overrides the name, so the same pro model then gets no setting even at level 2.
    std::optional<ReasoningCaps> caps;
    std::uint8_t think;
    const char* expect;
  } cases[] = {
      {P::openai, "gpt-5", std::nullopt, 0, "effort low"},
      {P::openai, "gpt-5", with({"minimal", "low", "medium", "high"}), 0, "effort minimal"},
      {P::openai, "gpt-5", ReasoningCaps{S::no_reasoning, {}, false}, 2, "-"},
      {P::openrouter, "x", with({"low", "medium", "high"}), 0, "effort low"},
      {P::openrouter, "x", with({"none", "low"}), 0, "effort none"},
      {P::openrouter, "x", with({"none", "low"}, true), 0, "effort low"},
      {P::openrouter, "x", ReasoningCaps{S::reasons, {}, true}, 0, "effort low"},
      {P::openrouter, "x", ReasoningCaps{S::reasons, {}, false}, 0, "effort none"},
      {P::anthropic, "c", with({"low", "medium", "high", "max"}), 3, "effort high"},
      {P::anthropic, "c", with({"medium", "max"}), 1, "effort medium"},
      {P::anthropic, "c", with({"medium", "max"}), 0, "-"},
      {P::anthropic, "c", std::nullopt, 0, "effort low"},
      {P::gemini, "gemini-2.5-flash-lite", std::nullopt, 0, "-"},
      {P::gemini, "gemini-2.5-pro", std::nullopt, 0, "budget 128"},
      {P::gemini, "gemini-2.5-flash", std::nullopt, 0, "budget 0"},
      {P::gemini, "gemini-2.5-flash", std::nullopt, 2, "budget 8192"},
      {P::gemini, "GEMINI-3-PRO-PREVIEW", std::nullopt, 0, "level LOW"},
      {P::gemini, "gemini-3-flash-lite", std::nullopt, 0, "-"},
      {P::gemini, "gemini-3-pro", std::nullopt, 3, "level HIGH"},
      {P::gemini, "gemini-exp-1206", std::nullopt, 2, "-"},
      {P::gemini, "gemini-2.5-pro", ReasoningCaps{S::no_reasoning, {}, false}, 2, "-"},
      {P::ollama, "gpt-oss:20b", std::nullopt, 0, "think low"},
      {P::ollama, "qwen3:8b", ReasoningCaps{S::reasons, {}, false}, 0, "think false"},
      {P::ollama, "qwen3:8b", ReasoningCaps{S::reasons, {}, false}, 2, "think true"},
      {P::ollama, "llama3", std::nullopt, 2, "-"},
      {P::custom, "x", ReasoningCaps{S::reasons, {}, false}, 3, "-"},
  };
  // The level is a std::uint8_t and would print as a character, so it is cast to int for the
  // failure message.
  for (const auto& c : cases)
    EXPECT_EQ(show(choice_for(c.provider, c.model, c.caps, c.think)), c.expect)
        << settings::provider_id(c.provider) << " " << c.model << " " << int(c.think);
}

// A missing word is replaced by the next stronger one on offer, and only if there is none by the
// nearest weaker one. From {low, high}, medium becomes high; from {minimal, low}, high has nothing
// above it and drops to low. With the mandatory flag "none" is no option, so asking for it steps
// up to low.
TEST(ChooseEffort, StepsUpThenDown) {
  std::vector<std::string> lh = {"low", "high"}, ml = {"minimal", "low"}, nl = {"none", "low"};
  EXPECT_EQ(choose_effort(lh, false, "medium"), "high");
  EXPECT_EQ(choose_effort(ml, false, "high"), "low");
  EXPECT_EQ(choose_effort(nl, true, "none"), "low");
  std::vector<std::string> only_none = {"none"};
  EXPECT_EQ(choose_effort(only_none, false, "high"), std::nullopt);  // none is never a step down
}

// The reserve is the number of tokens set aside for thinking, and it depends on the setting that
// choice_for would pick as well as on the level.
TEST(ThinkingReserve, ByLevelAndSwitch) {
  EXPECT_EQ(thinking_reserve(P::openai, "gpt-5", std::nullopt, 3), 0u);  // no information, an effort
  ReasoningCaps reasons{S::reasons, {}, false};
  EXPECT_EQ(thinking_reserve(P::openai, "gpt-5", reasons, 2), 6000u);
  EXPECT_EQ(thinking_reserve(P::openai, "gpt-5", reasons, 0), 0u);  // effort none switches it off
  // This model still thinks at level 0 with its budget of 128, so 800 tokens are kept, while flash
  // with a budget of 0 needs none.
  EXPECT_EQ(thinking_reserve(P::gemini, "gemini-2.5-pro", std::nullopt, 0), 800u);
  EXPECT_EQ(thinking_reserve(P::gemini, "gemini-2.5-flash", std::nullopt, 0), 0u);
  EXPECT_EQ(thinking_reserve(P::ollama, "qwen3", reasons, 1), 2000u);
  EXPECT_EQ(thinking_reserve(P::anthropic, "c", ReasoningCaps{S::no_reasoning, {}, false}, 3), 0u);
}

// Removes reasoning blocks at the start of an answer. The flag also accepts a closing tag whose
// opening tag never arrived.
TEST(StripThink, Cases) {
  EXPECT_EQ(strip_think("<think>hmm</think>\n\nHello", false), "\n\nHello");
  // A block that is never closed takes the rest of the text with it, because the answer had not
  // begun.
  EXPECT_EQ(strip_think("<think>hmm", false), "");
  EXPECT_EQ(strip_think("  <think>a</think><think>b</think>Hi", false), "Hi");
  // White space between blocks goes; after the last one it stays.
  EXPECT_EQ(strip_think("<think>a</think>\n<think>b</think>OK", false), "OK");
  EXPECT_EQ(strip_think("<think>a</think>\n\n <think>b</think>\n\nHi", false), "\n\nHi");
  EXPECT_EQ(strip_think("<think>a</think>\n<think>b", false), "");
  // The text before the lone closing tag goes first, and then the complete block after it goes as
  // well.
  EXPECT_EQ(strip_think("word\n</think>\n<think>b</think>OK", true), "OK");
  EXPECT_EQ(strip_think("word\n</think>\nHello", true), "\nHello");
  // Without the flag a lone closing tag is ordinary text and nothing is cut.
  EXPECT_EQ(strip_think("word\n</think>\nHello", false), "word\n</think>\nHello");
  // The empty line before the tag marks the text as a real answer that merely mentions the tag, so
  // it stays whole even with the flag.
  EXPECT_EQ(strip_think("para\n\nwords </think> more", true), "para\n\nwords </think> more");
  EXPECT_EQ(strip_think("thinking </think> answer", true), " answer");  // no empty line before the tag
}

// Ordinary characters count four to a token, rounded up, so five letters make 2. Each Chinese,
// Japanese or Korean character counts as a whole token.
TEST(EstimateTokens, Groups) {
  EXPECT_EQ(engine::estimate_tokens("abcde"), 2u);
  EXPECT_EQ(engine::estimate_tokens("\u4e00\u4e01\u4e02"), 3u);
  EXPECT_EQ(engine::estimate_tokens(""), 0u);
  EXPECT_EQ(engine::estimate_tokens("abc\u4e00"), 2u);
  EXPECT_EQ(engine::estimate_tokens("\u3042\uac00\U00020000"), 3u);  // kana, Hangul, extension B
  // These five characters take ten bytes; counting bytes would give 3.
  EXPECT_EQ(engine::estimate_tokens("\u00e9\u00e9\u00e9\u00e9\u00e9"), 2u);  // characters, not bytes
}

}  // namespace
}  // namespace zazuv::reasoning
