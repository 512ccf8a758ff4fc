// AI tasks and the story memory through zazuv-ipc against a fake Ollama
// server on 127.0.0.1 (a local provider: no key, no consent), and consent
// against a cloud provider that is never reached. The fake records every
// request body, so the instruction texts the model reads are checked as sent.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch, addDoc } from './ipc.mjs';
import { startServer } from './fakes.mjs';
import { writeAiJson } from './ai_fakes.mjs';

const SYNOPSIS = [
  "You write short synopses for a novelist's own manuscript, so the writer can see the shape of the book at a glance. You never rewrite, judge or continue the writing.",
  '',
  'The message holds either one scene (its id, its title and its text in Markdown) or one chapter or part: its title, then each of its scenes or sections in order, each under a "## " heading with that piece\'s synopsis, summary or text. The text may be in English or Indonesian; write your answer in the text\'s language.',
  '',
  'Answer with one paragraph of plain prose and nothing else: no heading, no list, no quotation marks around it, no code fence.',
  '',
  '- Say what happens and what changes, in the present tense, in at most 80 words.',
  '- Name the people and places as the text names them.',
  '- Do not invent anything the text does not say. Do not give an opinion of the writing.',
].join('\n') + '\n';

const MEMORY = [
  'You help a novelist keep track of their own manuscript. You read one scene at a time and record what happens in it, so the writer (and later questions about the book) can rely on it. You never rewrite, judge or continue the writing.',
  '',
  "The message holds the list of the book's Codex entries (one per line: id, kind, title, aliases), then one scene: its id, its title and its text in Markdown. The scene may be in English or Indonesian; write your answer in the scene's language.",
  '',
  'Answer with one JSON object and nothing else, no code fence:',
  '{"summary": "...", "who": ["..."], "where": ["..."], "when": "...", "changes": ["..."]}',
  '',
  '- summary: what happens in the scene, at most 80 words, in plain prose, present tense.',
  '- who: the people who appear or act in the scene. Use the entry id when the person has a Codex entry; otherwise their name as the scene gives it.',
  '- where: the places where the scene happens, by entry id when there is one, otherwise by name.',
  '- when: the story time as the scene states or clearly implies it (a date, "the night of the festival", "three days later"), or "" when it gives none.',
  '- changes: up to 5 short facts that are different after this scene (an event, a revelation, a decision, a relationship or a state that changes). Only what the text says.',
  '',
  'Do not invent facts that are not in the scene. Use only ids from the list.',
].join('\n') + '\n';

// The instructions of the other task kinds, exactly as the model must read them.
const INSTRUCTIONS = {
  continuity: "You check a novelist's own manuscript for continuity problems against the book's own reference notes. You never rewrite, judge the style of, or continue the writing.\n\nThe message holds the book's Codex and Lore entries (each under \"### \" with its id, kind and title, then its aliases, fields, summary and notes), then one scene: its id, its title and its text in Markdown, and sometimes what earlier scenes established (who, where, when, what changed). The text may be in English or Indonesian; write your answer in the scene's language.\n\nAnswer with one JSON array and nothing else, no code fence:\n[{\"quote\": \"...\", \"problem\": \"...\", \"entries\": [\"...\"]}]\n\n- Report only real contradictions: a fact in the scene that disagrees with an entry or with an earlier scene (a name, an eye colour, an age, a place, a date, a rule of the world, who knows what).\n- quote: the exact words of the scene where the problem is, copied character for character, 3 to 20 words, from one paragraph.\n- problem: one or two plain sentences saying what disagrees with what.\n- entries: the titles of the entries involved (may be empty).\n- At most 12 items. If there is no problem, answer [].\n",
  feedback: "You are a careful first reader of a novelist's own manuscript. You give the writer notes, the way a good editor writes in the margin. You never rewrite or continue the writing.\n\nThe message holds a scene's title and its text in Markdown (or a part of it), and sometimes a focus the writer asked for. The text may be in English or Indonesian; write your notes in the text's language.\n\nAnswer with one JSON array and nothing else, no code fence:\n[{\"quote\": \"...\", \"note\": \"...\"}]\n\n- quote: the exact words of the text the note is about, copied character for character, 3 to 20 words, from one paragraph; or \"\" for a note about the whole text.\n- note: one to three plain sentences: what works or what doesn't, and why (clarity, pacing, tension, character, dialogue, sense of place). Be specific and kind; do not rewrite the sentence.\n- When the writer gave a focus, keep to it.\n- At most 8 items.\n",
  edit: "You propose small line edits to a novelist's own manuscript. The writer reviews every proposal and accepts or rejects it, so each one must stand on its own. You never add new scenes or continue the story.\n\nThe message holds a scene's title and its text in Markdown (or a part of it), and sometimes an instruction from the writer. The text may be in English or Indonesian; keep the text's language.\n\nAnswer with one JSON array and nothing else, no code fence:\n[{\"old\": \"...\", \"new\": \"...\", \"why\": \"...\"}]\n\n- old: the exact words to replace, copied character for character from one paragraph, as few as make the change clear (a word, a phrase, a sentence).\n- new: the replacement, on one line, close in length to old. Keep the writer's voice, tense and point of view.\n- why: one short plain sentence.\n- Fix what is clearly better changed: typos, grammar, repetition, unclear or clumsy phrasing; or follow the writer's instruction.\n- Never propose an edit with an empty old. No overlapping edits. At most 12 items. If nothing needs changing, answer [].\n",
  ask: "You answer a novelist's questions about their own manuscript, using only the book as it is given to you. You never rewrite or continue the writing.\n\nThe message holds the book: its title, logline and synopsis, its Codex and Lore entries, scene summaries and scene texts. Each scene is keyed S1, S2, … (\"## Scene S3: <title> (<id>)\", or \"- S3 <title>: <summary>\"). Then the writer's question. Answer in the language of the question.\n\nAnswer in plain prose, at most 200 words, no heading, no code fence.\n\n- Say only what the book says. If it doesn't answer the question, say so.\n- Back each claim with a cite right after it: [S3 \"exact words from that scene\"] (the words copied character for character, 3 to 15 words), or [S3] when you rely on its summary.\n- Use only keys that appear in the book above.\n",
  codex: "You help a novelist keep the Codex of their own manuscript: the reference entries for its characters, places, items and lore. You never rewrite or continue the writing.\n\nThe message holds the existing entries (one per line: id, kind, title, aliases), then names the story uses that have no entry yet (one per line: the name, in how many scenes it appears, and a snippet of text around it). The text may be in English or Indonesian.\n\nAnswer with one JSON array and nothing else, no code fence:\n[{\"name\": \"...\", \"kind\": \"...\", \"of\": null}]\n\n- name: one of the listed names, as listed.\n- kind: character, place, item or lore.\n- of: the id of an existing entry when the name is another name for it (a nickname, a title, a short form); otherwise null.\n- Leave out names that are not worth an entry (a common word, a passing mention). If none is, answer [].\n",
};

const ASK_HEAD = "You answer a novelist's questions about their own manuscript, using only the book as it is given to you.";

// The fake model: answers by the request's instructions; `hold` keeps
// answers back (until released) to let a cancel arrive mid-request.
function fakeOllama() {
  const held = [];
  const fake = { hold: false, held, chats: [] };
  fake.release = () => held.splice(0).forEach((f) => f());
  fake.start = async () => {
    fake.server = await startServer({
      handler: (req, res, body) => {
        if (req.url === '/api/show') {
          res.setHeader('content-type', 'application/json');
          return res.end(JSON.stringify({ capabilities: ['completion'] }));
        }
        const request = JSON.parse(body);
        fake.chats.push(request);
        const system = request.messages[0].content;
        const user = request.messages[request.messages.length - 1].content;
        let text = 'A quiet scene.';
        if (system === MEMORY) {
          const title = /Title: (.*)\n/.exec(user)[1];
          text = JSON.stringify({ summary: `${title} happens.`, who: ['Tobin'], where: 'the tower', when: '', changes: [] });
        } else if (system.startsWith(ASK_HEAD)) {
          text = 'He counts the gulls [S2 "counts the gulls"].';
        } else if (system !== SYNOPSIS) {
          text = '[]';
        }
        const answer = () => {
          res.setHeader('content-type', 'application/x-ndjson');
          res.write(JSON.stringify({ message: { role: 'assistant', content: text }, done: false }) + '\n');
          res.end(JSON.stringify({ done: true, done_reason: 'stop', prompt_eval_count: 40, eval_count: 8 }) + '\n');
        };
        if (fake.hold) held.push(answer);
        else answer();
      },
    });
    return fake.server;
  };
  return fake;
}

// A raw MCP session with zazuv-mcp: one JSON-RPC line each way.
async function mcpReadMemory(root, sceneId) {
  const exe = process.env.ZAZUV_MCP;
  const child = spawn(exe, [root], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  const lines = [];
  let wake = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (c) => {
    buffer += c;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffer.slice(0, nl)));
      buffer = buffer.slice(nl + 1);
      if (wake) wake();
    }
  });
  const next = async () => {
    while (!lines.length) await new Promise((r) => (wake = r));
    return lines.shift();
  };
  const send = (v) => child.stdin.write(JSON.stringify(v) + '\n');
  send({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '0' } } });
  await next();
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'read_memory', arguments: { scene_id: sceneId } } });
  const r = await next();
  child.stdin.end();
  await new Promise((res) => child.on('exit', res));
  assert.equal(r.result.isError, false, r.result.content[0].text);
  return JSON.parse(r.result.content[0].text);
}

const OLLAMA = { provider: 'ollama', model: 'llama3' };

describe('AI tasks and story memory', () => {
  const fake = fakeOllama();
  let ipc;
  let root;
  let ids;

  before(async () => {
    const server = await fake.start();
    const home = scratch();
    writeAiJson(home, { v: 1, ollama_endpoint: server.url('') });
    ipc = Ipc.start({ home });
    root = path.join(scratch(), 'Book');
    const made = await ipc.ok('project_create', { path: root, title: 'Lighthouse' });
    const parent = made.tree.manuscript.id;
    ids = [
      await addDoc(ipc, parent, 'Arrival', 'Tobin Vale steps off the ferry at dusk and looks up at the white tower.\n'),
      await addDoc(ipc, parent, 'Morning', 'The sea is calm. Tobin counts the gulls on the rocks below the tower.\n'),
      await addDoc(ipc, parent, 'Storm', 'The storm comes in from the west and the lamp {>>private note<<}burns all night.\n'),
    ];
  });
  after(async () => {
    fake.release();
    assert.equal(await ipc.close(), 0);
    await fake.server.close();
  });

  test('a synopsis estimate and run: instructions as sent, progress, items', async () => {
    const task = { kind: 'synopsis', ids: [ids[1], ids[0]] };
    const est = await ipc.ok('ai_task_estimate', { model: OLLAMA, task, think: 'high' });
    assert.equal(est.requests, 2);
    assert.equal(est.kind, 'synopsis');
    assert.equal(est.cloud, false);
    assert.equal(est.consent_needed, false);
    assert.deepEqual(est.sends, ['scene_titles', 'scene_text']);
    assert.equal(est.output_tokens, 300);
    assert.equal(est.reason, null);

    fake.chats.length = 0;
    const r = await ipc.call('ai_task_run', { model: OLLAMA, task, think: 'high', job: 1 });
    assert.ok(r.ok, JSON.stringify(r.err));
    assert.equal(r.ok.state, 'done');
    assert.equal(r.ok.result.kind, 'synopsis');
    assert.deepEqual(r.ok.result.items.map((i) => [i.id, i.text]), [[ids[0], 'A quiet scene.'], [ids[1], 'A quiet scene.']]);
    assert.equal(r.ok.input_tokens, 80);
    assert.equal(fake.chats.length, 2);
    for (const chat of fake.chats) {
      assert.equal(chat.messages[0].role, 'system');
      assert.equal(chat.messages[0].content, SYNOPSIS);
      assert.equal(chat.think, undefined, 'a synopsis keeps its own level');
    }
    assert.equal(fake.chats[0].messages[1].content,
      `Scene id: ${ids[0]}\nTitle: Arrival\n\nTobin Vale steps off the ferry at dusk and looks up at the white tower.\n`);
    const progress = r.events.filter((e) => e.event === 'zazuv://ai-task-progress').map((e) => e.payload);
    assert.deepEqual(progress, [
      { job: 1, done: 0, total: 2, id: ids[0] }, { job: 1, done: 1, total: 2, id: ids[1] },
      { job: 1, done: 2, total: 2, id: null },
    ]);
  });

  test('bad tasks are refused before anything is sent', async () => {
    const sent = fake.chats.length;
    const blank = await ipc.call('ai_task_run', { model: OLLAMA, task: { kind: 'ask', question: '  ' }, job: 2 });
    assert.deepEqual(blank.err, { kind: 'invalid', message: 'invalid request: the question is blank' });
    const est = await ipc.call('ai_task_estimate', { model: OLLAMA, task: { kind: 'synopsis', ids: ['nope'] } });
    assert.equal(est.err.kind, 'not_found');
    const range = await ipc.call('ai_task_estimate',
      { model: OLLAMA, task: { kind: 'edit', id: ids[0], range: { start: 9, end: 2 } } });
    assert.deepEqual(range.err, { kind: 'invalid', message: 'invalid request: a range ends before it starts' });
    const kind = await ipc.call('ai_task_run', { model: OLLAMA, task: { kind: 'poem' }, job: 3 });
    assert.match(kind.err, /unknown variant `poem`/);
    assert.equal(fake.chats.length, sent);
  });

  test('consent: a cloud provider is stopped before sending, then granted and revoked', async () => {
    const claude = { provider: 'anthropic', model: 'claude-sonnet-4-5' };
    const task = { kind: 'feedback', id: ids[0] };
    const est = await ipc.ok('ai_task_estimate', { model: claude, task });
    assert.equal(est.cloud, true);
    assert.equal(est.consent_needed, true);
    assert.deepEqual(est.missing_sends, ['scene_titles', 'scene_text']);
    const run = await ipc.ok('ai_task_run', { model: claude, task, job: 4 });
    assert.deepEqual([run.state, run.failure, run.result], ['stopped', 'consent_required', null]);

    assert.deepEqual(await ipc.ok('ai_consent', { provider: 'openai' }), { provider: 'openai', needed: true, granted: [] });
    assert.deepEqual(await ipc.ok('ai_consent', { provider: 'ollama' }), { provider: 'ollama', needed: false, granted: [] });
    await ipc.ok('ai_consent_grant', { provider: 'openai', sends: ['scene_text'] });
    const both = await ipc.ok('ai_consent_grant', { provider: 'anthropic', sends: ['scene_titles', 'scene_text'] });
    assert.deepEqual(both, { provider: 'anthropic', needed: false, granted: ['anthropic', 'openai'] });
    const after = await ipc.ok('ai_task_estimate', { model: claude, task });
    assert.equal(after.consent_needed, false);
    const revoked = await ipc.ok('ai_consent_revoke', { provider: 'anthropic' });
    assert.deepEqual(revoked, { provider: 'anthropic', needed: true, granted: ['openai'] });
  });

  test('a question is answered with citations found in the scene', async () => {
    const r = await ipc.ok('ai_task_run', { model: OLLAMA, task: { kind: 'ask', question: 'What does Tobin count?' }, job: 5 });
    assert.equal(r.state, 'done');
    assert.equal(r.result.kind, 'answer');
    assert.equal(r.result.text, 'He counts the gulls [1].');
    assert.deepEqual(r.result.cites, [{ doc: ids[1], start: 23, end: 39, quote: 'counts the gulls', found: true }]);
  });

  test('every kind of task sends its own instructions', async () => {
    for (const [kind, task] of [
      ['continuity', { kind: 'continuity', ids: [ids[0]] }],
      ['feedback', { kind: 'feedback', id: ids[0], focus: 'pacing' }],
      ['edit', { kind: 'edit', id: ids[0], range: { start: 0, end: 20 } }],
      ['ask', { kind: 'ask', question: 'Where is the tower?' }],
    ]) {
      fake.chats.length = 0;
      const r = await ipc.ok('ai_task_run', { model: OLLAMA, task, think: 'low', job: 40 });
      assert.notEqual(r.state, 'failed', kind);
      assert.equal(fake.chats.length, 1, kind);
      assert.equal(fake.chats[0].messages[0].content, INSTRUCTIONS[kind], kind);
    }
    assert.ok(fake.chats[0].messages.at(-1).content.startsWith('Question: Where is the tower?'));
  });

  test('cancel: mid-request, before the start, and a second task of the project is busy', async () => {
    fake.hold = true;
    const waiting = fake.chats.length;
    const running = ipc.sendTagged('ai_task_run',
      { model: OLLAMA, task: { kind: 'continuity', ids: [ids[0], ids[1]] }, job: 6 }, 'run');
    await ipc.waitForEvent('zazuv://ai-task-progress', { job: 6, done: 0 });
    while (fake.chats.length === waiting) await new Promise((r) => setTimeout(r, 20));
    const second = await ipc.call('ai_task_run', { model: OLLAMA, task: { kind: 'synopsis', ids: [ids[0]] }, job: 7 });
    assert.equal(second.err.kind, 'busy');
    assert.match(second.err.message, /^file is busy \(held by another program\): .*\.zazuv\/ai$/);
    assert.equal(await ipc.ok('ai_task_cancel', { job: 6 }), null);
    const r = (await running).ok;
    assert.equal(r.state, 'cancelled');
    assert.equal(fake.chats.length, waiting + 1, 'nothing more is sent after the cancel');
    fake.hold = false;
    fake.release();

    assert.equal(await ipc.ok('ai_task_cancel', { job: 8 }), null);
    const early = await ipc.call('ai_task_run', { model: OLLAMA, task: { kind: 'synopsis', ids: [ids[0], ids[1]] }, job: 8 });
    assert.equal(early.ok.state, 'cancelled');
    assert.deepEqual(early.events.filter((e) => e.event === 'zazuv://ai-task-progress'), []);
    assert.equal(fake.chats.length, waiting + 1);
  });

  test('the story memory: one record per scene, a rebuild of the changed one, read by zazuv-mcp', async () => {
    const none = await ipc.ok('ai_memory_status');
    assert.deepEqual(none, { scenes: 3, built: 0, changed: 0, stale: 0, missing: 3, model: null, built_at: null });
    const est = await ipc.ok('ai_memory_estimate', { model: OLLAMA, scope: 'stale' });
    assert.equal(est.scenes, 3);
    assert.equal(est.output_tokens, 900);
    assert.deepEqual(est.sends, ['scene_titles', 'scene_text', 'codex_entries']);

    fake.chats.length = 0;
    const built = await ipc.call('ai_memory_build', { model: OLLAMA, scope: 'stale', job: 20 });
    assert.ok(built.ok, JSON.stringify(built.err));
    assert.equal(built.ok.built, 3);
    assert.deepEqual(built.ok.failed, []);
    assert.equal(built.ok.status.built, 3);
    assert.deepEqual(built.ok.status.model, OLLAMA);
    assert.equal(fake.chats.length, 3);
    for (const chat of fake.chats) assert.equal(chat.messages[0].content, MEMORY);
    assert.ok(!fake.chats[2].messages.at(-1).content.includes('private note'), 'comments stay home');
    const progress = built.events.filter((e) => e.event === 'zazuv://ai-memory-progress').map((e) => e.payload);
    assert.equal(progress.length, 4);
    assert.deepEqual(progress.at(-1), { job: 20, done: 3, total: 3, id: null });
    const files = fs.readdirSync(path.join(root, '.zazuv', 'ai', 'scenes')).sort();
    assert.deepEqual(files, ids.map((id) => `${id}.json`).sort());

    const record = await ipc.ok('ai_memory_read', { id: ids[0] });
    assert.equal(record.summary, 'Arrival happens.');
    assert.deepEqual(record.where, [{ name: 'the tower' }]);
    assert.equal(record.when, null);
    assert.equal(await ipc.ok('ai_memory_read', { id: '../x' }), null);

    // Rewrite one scene: only it is sent again.
    const read = await ipc.ok('doc_read', { id: ids[2] });
    await ipc.ok('doc_write', { id: ids[2], body: 'An entirely different night, with no storm and nobody awake in it.\n', baseHash: read.hash });
    fake.chats.length = 0;
    const again = await ipc.ok('ai_memory_build', { model: OLLAMA, scope: 'stale', job: 21 });
    assert.deepEqual([again.built, again.fresh], [1, 2]);
    assert.equal(fake.chats.length, 1);
    assert.ok(fake.chats[0].messages.at(-1).content.startsWith(`Scene id: ${ids[2]}\nTitle: Storm\n`));

    const viaMcp = await mcpReadMemory(root, ids[0]);
    assert.equal(viaMcp.summary, 'Arrival happens.');
    assert.equal(viaMcp.stale, false);

    // Every scene's memory names Tobin and the tower, which the codex does not know: the codex task offers them.
    fake.chats.length = 0;
    const codex = await ipc.ok('ai_task_run', { model: OLLAMA, task: { kind: 'codex' }, job: 22 });
    assert.equal(codex.state, 'empty');
    assert.equal(fake.chats.length, 1);
    assert.equal(fake.chats[0].messages[0].content, INSTRUCTIONS.codex);
    const lines = fake.chats[0].messages.at(-1).content.trimEnd().split('\n').map((l) => l.split('\t').slice(0, 2));
    assert.deepEqual(lines, [['the tower', '3'], ['Tobin', '3']]);

    const cleared = await ipc.ok('ai_memory_clear');
    assert.equal(cleared.missing, 3);
    assert.ok(!fs.existsSync(path.join(root, '.zazuv', 'ai', 'scenes')));
  });

  test('a memory build: a second one is busy, a cancel stops it mid-scene', async () => {
    fake.hold = true;
    const sent = fake.chats.length;
    const building = ipc.sendTagged('ai_memory_build', { model: OLLAMA, scope: 'all', job: 25 }, 'mem');
    await ipc.waitForEvent('zazuv://ai-memory-progress', { job: 25, done: 0 });
    while (fake.chats.length === sent) await new Promise((r) => setTimeout(r, 20));
    const second = await ipc.call('ai_memory_build', { model: OLLAMA, scope: 'all', job: 26 });
    assert.equal(second.err.kind, 'busy');
    const clearing = await ipc.call('ai_memory_clear');
    assert.equal(clearing.err.kind, 'busy');
    assert.equal(await ipc.ok('ai_memory_cancel', { job: 25 }), null);
    const r = (await building).ok;
    assert.equal(r.cancelled, true);
    assert.equal(r.built, 0);
    assert.equal(fake.chats.length, sent + 1);
    fake.hold = false;
    fake.release();
  });

  test('a memory build cancelled before it starts sends nothing', async () => {
    assert.equal(await ipc.ok('ai_memory_cancel', { job: 30 }), null);
    fake.chats.length = 0;
    const r = await ipc.ok('ai_memory_build', { model: OLLAMA, scope: 'all', job: 30 });
    assert.equal(r.cancelled, true);
    assert.equal(r.built, 0);
    assert.equal(fake.chats.length, 0);
    const bad = await ipc.call('ai_memory_build', { model: OLLAMA, scope: 'some', job: 31 });
    assert.match(bad.err, /unknown variant `some`, expected `stale` or `all`/);
  });
});

describe('AI commands without a project', () => {
  test('they answer no_project', async () => {
    const ipc = Ipc.start({ home: scratch() });
    for (const [name, args] of [
      ['ai_task_estimate', { model: OLLAMA, task: { kind: 'codex' } }],
      ['ai_task_run', { model: OLLAMA, task: { kind: 'codex' }, job: 1 }],
      ['ai_consent', { provider: 'openai' }],
      ['ai_memory_status', {}],
      ['ai_memory_read', { id: 'abc' }],
    ]) {
      const r = await ipc.call(name, args);
      assert.deepEqual(r.err, { kind: 'no_project', message: 'no project is open' }, name);
    }
    assert.equal(await ipc.ok('ai_task_cancel', { job: 1 }), null);
    assert.equal(await ipc.close(), 0);
  });
});
