/*
 * Holds the system texts sent to the model and pairs each task kind with its text and token
 * budgets. A kind is turned into an index of kRows, and instructions_for, answer_tokens and
 * make_request all read that one table, so a request and an estimate use the same row. The story
 * memory text stays outside the table: it belongs to no task kind and is reached through
 * memory_instructions. The texts also fix the shape of the reply, so the code that reads a reply
 * and the text that asks for it have to change together.
 */
#include "core/ai/tasks/instructions.hpp"

namespace zazuv::tasks {
namespace {

// Each text ends with a line feed after its last line; the inner quotation
// marks are part of what the model reads.
constexpr std::string_view kSynopsis =
    "You write short synopses for a novelist's own manuscript, so the writer can see the shape of the book at a "
    "glance. You never rewrite, judge or continue the writing.\n"
    "\n"
    "The message holds either one scene (its id, its title and its text in Markdown) or one chapter or part: its "
    "title, then each of its scenes or sections in order, each under a \"## \" heading with that piece's synopsis, "
    "summary or text. The text may be in English or Indonesian; write your answer in the text's language.\n"
    "\n"
    "Answer with one paragraph of plain prose and nothing else: no heading, no list, no quotation marks around it, "
    "no code fence.\n"
    "\n"
    "- Say what happens and what changes, in the present tense, in at most 80 words.\n"
    "- Name the people and places as the text names them.\n"
    "- Do not invent anything the text does not say. Do not give an opinion of the writing.\n";

// Asks for a bare JSON array, with [] as the answer for no problems, so an empty result is still a
// valid reply. The quote must be an exact copy because a paraphrase could not be found again in
// the scene's text.
constexpr std::string_view kContinuity =
    "You check a novelist's own manuscript for continuity problems against the book's own reference notes. You "
    "never rewrite, judge the style of, or continue the writing.\n"
    "\n"
    "The message holds the book's Codex and Lore entries (each under \"### \" with its id, kind and title, then its "
    "aliases, fields, summary and notes), then one scene: its id, its title and its text in Markdown, and sometimes "
    "what earlier scenes established (who, where, when, what changed). The text may be in English or Indonesian; "
    "write your answer in the scene's language.\n"
    "\n"
    "Answer with one JSON array and nothing else, no code fence:\n"
    "[{\"quote\": \"...\", \"problem\": \"...\", \"entries\": [\"...\"]}]\n"
    "\n"
    "- Report only real contradictions: a fact in the scene that disagrees with an entry or with an earlier scene "
    "(a name, an eye colour, an age, a place, a date, a rule of the world, who knows what).\n"
    "- quote: the exact words of the scene where the problem is, copied character for character, 3 to 20 words, "
    "from one paragraph.\n"
    "- problem: one or two plain sentences saying what disagrees with what.\n"
    "- entries: the titles of the entries involved (may be empty).\n"
    "- At most 12 items. If there is no problem, answer [].\n";

// Shares the quote rule of the continuity text but also allows an empty quote, which marks a note
// on the whole text. Whatever reads these replies has to treat "" as a valid value here and not as
// a missing quote.
constexpr std::string_view kFeedback =
    "You are a careful first reader of a novelist's own manuscript. You give the writer notes, the way a good "
    "editor writes in the margin. You never rewrite or continue the writing.\n"
    "\n"
    "The message holds a scene's title and its text in Markdown (or a part of it), and sometimes a focus the writer "
    "asked for. The text may be in English or Indonesian; write your notes in the text's language.\n"
    "\n"
    "Answer with one JSON array and nothing else, no code fence:\n"
    "[{\"quote\": \"...\", \"note\": \"...\"}]\n"
    "\n"
    "- quote: the exact words of the text the note is about, copied character for character, 3 to 20 words, from "
    "one paragraph; or \"\" for a note about the whole text.\n"
    "- note: one to three plain sentences: what works or what doesn't, and why (clarity, pacing, tension, "
    "character, dialogue, sense of place). Be specific and kind; do not rewrite the sentence.\n"
    "- When the writer gave a focus, keep to it.\n"
    "- At most 8 items.\n";

// Every edit has to stand alone, since the writer may accept one and reject the next. That is why
// overlapping edits are ruled out: applying one would change the words another names as its old
// text. An empty old is ruled out because it would name no place in the text.
constexpr std::string_view kEdit =
    "You propose small line edits to a novelist's own manuscript. The writer reviews every proposal and accepts or "
    "rejects it, so each one must stand on its own. You never add new scenes or continue the story.\n"
    "\n"
    "The message holds a scene's title and its text in Markdown (or a part of it), and sometimes an instruction "
    "from the writer. The text may be in English or Indonesian; keep the text's language.\n"
    "\n"
    "Answer with one JSON array and nothing else, no code fence:\n"
    "[{\"old\": \"...\", \"new\": \"...\", \"why\": \"...\"}]\n"
    "\n"
    "- old: the exact words to replace, copied character for character from one paragraph, as few as make the "
    "change clear (a word, a phrase, a sentence).\n"
    "- new: the replacement, on one line, close in length to old. Keep the writer's voice, tense and point of "
    "view.\n"
    "- why: one short plain sentence.\n"
    "- Fix what is clearly better changed: typos, grammar, repetition, unclear or clumsy phrasing; or follow the "
    "writer's instruction.\n"
    "- Never propose an edit with an empty old. No overlapping edits. At most 12 items. If nothing needs changing, "
    "answer [].\n";

// The answer here is prose with cites inside it, not JSON. The scene keys are those of
// BookContext, where S<n> stands for keys[n - 1], so a cite of S3 leads to the third key. The two
// heading forms quoted in the text describe how full scenes and summaries appear in the book
// block, and must stay in step with the code that writes that block.
constexpr std::string_view kAsk =
    "You answer a novelist's questions about their own manuscript, using only the book as it is given to you. You "
    "never rewrite or continue the writing.\n"
    "\n"
    "The message holds the book: its title, logline and synopsis, its Codex and Lore entries, scene summaries and "
    "scene texts. Each scene is keyed S1, S2, \u2026 (\"## Scene S3: <title> (<id>)\", or \"- S3 <title>: "
    "<summary>\"). Then the writer's question. Answer in the language of the question.\n"
    "\n"
    "Answer in plain prose, at most 200 words, no heading, no code fence.\n"
    "\n"
    "- Say only what the book says. If it doesn't answer the question, say so.\n"
    "- Back each claim with a cite right after it: [S3 \"exact words from that scene\"] (the words copied character "
    "for character, 3 to 15 words), or [S3] when you rely on its summary.\n"
    "- Use only keys that appear in the book above.\n";

// The second list it describes carries the three values of an AiCodexCandidate: name, number of
// scenes and snippet. An "of" with an id means the name is an alias for that entry; null means it
// needs an entry of its own.
constexpr std::string_view kCodex =
    "You help a novelist keep the Codex of their own manuscript: the reference entries for its characters, places, "
    "items and lore. You never rewrite or continue the writing.\n"
    "\n"
    "The message holds the existing entries (one per line: id, kind, title, aliases), then names the story uses "
    "that have no entry yet (one per line: the name, in how many scenes it appears, and a snippet of text around "
    "it). The text may be in English or Indonesian.\n"
    "\n"
    "Answer with one JSON array and nothing else, no code fence:\n"
    "[{\"name\": \"...\", \"kind\": \"...\", \"of\": null}]\n"
    "\n"
    "- name: one of the listed names, as listed.\n"
    "- kind: character, place, item or lore.\n"
    "- of: the id of an existing entry when the name is another name for it (a nickname, a title, a short form); "
    "otherwise null.\n"
    "- Leave out names that are not worth an entry (a common word, a passing mention). If none is, answer [].\n";

// The five field names are the ones memory::parse_reply looks up, so renaming one here without
// changing it there loses that field, and without "summary" the whole reply is rejected. Ids are
// preferred over names because an exact id resolves directly, while a name has to equal a title or
// alias after normalizing.
constexpr std::string_view kMemory =
    "You help a novelist keep track of their own manuscript. You read one scene at a time and record what happens "
    "in it, so the writer (and later questions about the book) can rely on it. You never rewrite, judge or continue "
    "the writing.\n"
    "\n"
    "The message holds the list of the book's Codex entries (one per line: id, kind, title, aliases), then one "
    "scene: its id, its title and its text in Markdown. The scene may be in English or Indonesian; write your "
    "answer in the scene's language.\n"
    "\n"
    "Answer with one JSON object and nothing else, no code fence:\n"
    "{\"summary\": \"...\", \"who\": [\"...\"], \"where\": [\"...\"], \"when\": \"...\", \"changes\": [\"...\"]}\n"
    "\n"
    "- summary: what happens in the scene, at most 80 words, in plain prose, present tense.\n"
    "- who: the people who appear or act in the scene. Use the entry id when the person has a Codex entry; "
    "otherwise their name as the scene gives it.\n"
    "- where: the places where the scene happens, by entry id when there is one, otherwise by name.\n"
    "- when: the story time as the scene states or clearly implies it (a date, \"the night of the festival\", "
    "\"three days later\"), or \"\" when it gives none.\n"
    "- changes: up to 5 short facts that are different after this scene (an event, a revelation, a decision, a "
    "relationship or a state that changes). Only what the text says.\n"
    "\n"
    "Do not invent facts that are not in the scene. Use only ids from the list.\n";

// One task kind's text with its two token figures: `expected` is the usual size of an answer and
// serves estimates, while `max_output` is the ceiling put on a request.
struct KindRow {
  std::string_view instructions;
  std::uint32_t expected;
  std::uint32_t max_output;
};

// Rows are found by position, so their order must follow the numeric values of AiTaskKind, and a
// new kind needs its row at the matching place. In each row the ceiling lies well above the
// expected size, as with 150 and 1000 for a synopsis, so that a longer answer than usual is not
// cut off.
constexpr KindRow kRows[] = {
    {kSynopsis, 150, 1000}, {kContinuity, 700, 4000}, {kFeedback, 700, 4000},
    {kEdit, 1000, 4000},    {kAsk, 600, 3000},        {kCodex, 300, 2000},
};

}  // namespace

// The cast is used as an index without a range check, so the kind must be one that has a row. The
// returned view points at a constant and stays valid for the whole run.
std::string_view instructions_for(ai::AiTaskKind kind) { return kRows[static_cast<std::size_t>(kind)].instructions; }

// Reads the same row as instructions_for, so the same precondition on the kind holds.
AnswerTokens answer_tokens(ai::AiTaskKind kind) {
  const KindRow& r = kRows[static_cast<std::size_t>(kind)];
  return {r.expected, r.max_output};
}

// Text and context are taken by value and moved into the prompt, so a caller that is done with a
// long scene can move it in without a copy. A context of nullopt is passed on as none, which is
// not the same as an empty string.
ai::ModelPrompt make_request(ai::AiTaskKind kind, std::string_view model, std::string text,
                             std::optional<std::string> context) {
  ai::ModelPrompt p;
  p.model = std::string(model);
  p.instructions = std::string(instructions_for(kind));
  p.text = std::move(text);
  p.context = std::move(context);
  p.max_output = answer_tokens(kind).max_output;
  // Synopsis and codex are the two kinds that run without thinking. The test names the exceptions,
  // so a kind added later gets 1 unless it is listed here.
  p.think = (kind == ai::AiTaskKind::synopsis || kind == ai::AiTaskKind::codex) ? 0 : 1;
  return p;
}

}  // namespace zazuv::tasks

namespace zazuv::memory {

// kMemory sits in the unnamed namespace of zazuv::tasks, so this function is how other source
// files reach it. The memory build sends it, and the estimate counts its tokens.
std::string_view memory_instructions() { return zazuv::tasks::kMemory; }

}  // namespace zazuv::memory
