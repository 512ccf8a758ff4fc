// AI tasks and suggested edits tried from outside: a fake Ollama on
// 127.0.0.1 answers each request with whatever the test scripts, so answers
// of the wrong shape, citations of unknown scenes, stale anchors, damaged
// memory files and answers that never end are driven through zazuv-ipc.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch, addDoc } from './ipc.mjs';
import { startServer } from './fakes.mjs';
import { writeAiJson } from './ai_fakes.mjs';

// `fake.reply(system, user)` gives the text of the next answer; while
// `fake.hang()` is true a request gets a chunk now and then and never ends.
function scriptedOllama() {
  const fake = { chats: [], reply: () => '[]', hang: () => false, open: [] };
  fake.start = async () => {
    fake.server = await startServer({
      handler: (req, res, body) => {
        res.setHeader('content-type', req.url === '/api/show' ? 'application/json' : 'application/x-ndjson');
        if (req.url === '/api/show') return res.end(JSON.stringify({ capabilities: ['completion'] }));
        const request = JSON.parse(body);
        fake.chats.push(request);
        if (fake.hang()) {
          const timer = setInterval(() => res.write(JSON.stringify({ message: { role: 'assistant', content: 'and ' }, done: false }) + '\n'), 50);
          fake.open.push(timer);
          res.on('close', () => clearInterval(timer));
          return;
        }
        const text = fake.reply(request.messages[0].content, request.messages.at(-1).content);
        res.write(JSON.stringify({ message: { role: 'assistant', content: text }, done: false }) + '\n');
        res.end(JSON.stringify({ done: true, done_reason: 'stop', prompt_eval_count: 10, eval_count: 5 }) + '\n');
      },
    });
    return fake.server;
  };
  fake.stop = async () => {
    fake.open.forEach(clearInterval);
    await fake.server.close();
  };
  return fake;
}

const OLLAMA = { provider: 'ollama', model: 'llama3' };

describe('AI tasks and edits from outside', () => {
  const fake = scriptedOllama();
  let ipc;
  let root;
  let ids;

  before(async () => {
    const server = await fake.start();
    const home = scratch();
    writeAiJson(home, { v: 1, ollama_endpoint: server.url('') });
    ipc = Ipc.start({ home });
    root = path.join(scratch(), 'Book');
    const made = await ipc.ok('project_create', { path: root, title: 'Harbour' });
    const parent = made.tree.manuscript.id;
    ids = [
      await addDoc(ipc, parent, 'Quay', 'Mara waits on the quay. The boat is late. The boat is late again.\n'),
      await addDoc(ipc, parent, 'Inn', 'At the inn Mara orders soup <!-- fish soup --> and watches the door.\n'),
    ];
  });
  after(async () => {
    assert.equal(await ipc.close(), 0);
    await fake.stop();
  });

  test('answers of the wrong shape: counted, failed or partial, never an error', async () => {
    fake.reply = () => 'I think it reads well.';
    const prose = await ipc.ok('ai_task_run', { model: OLLAMA, task: { kind: 'edit', id: ids[0] }, job: 1 });
    assert.deepEqual([prose.state, prose.failure, prose.detail, prose.result], ['failed', 'bad_response', null, null]);

    // Two scenes: the first answer holds no JSON, the second one good note and one broken entry.
    let n = 0;
    fake.reply = () => (n++ === 0 ? 'no json here'
      : 'Sure: [{"quote": "orders soup", "problem": "she ate already", "entries": ["Nobody"]}, {"quote": "x"}]');
    const r = await ipc.call('ai_task_run', { model: OLLAMA, task: { kind: 'continuity', ids }, job: 2 });
    assert.equal(r.ok.state, 'partial');
    assert.deepEqual(r.ok.failed, [{ id: ids[0], failure: 'bad_response' }]);
    assert.equal(r.ok.unreadable, 1);
    assert.deepEqual(r.ok.result.docs.map((d) => [d.doc, d.items]),
      [[ids[1], [{ kind: 'note', anchor: 'orders soup', text: 'she ate already', at: null }]]]);
    const progress = r.events.filter((e) => e.event === 'zazuv://ai-task-progress').map((e) => e.payload);
    assert.deepEqual(progress.map((p) => [p.done, p.id]), [[0, ids[0]], [1, ids[1]], [2, null]]);

    // Edits over one passage: the first is kept, the overlapping ones are counted.
    fake.reply = () => '[{"old": "Mara", "new": "M", "why": ""}, {"old": "Mara", "new": "N"}, {"old": "Mara waits", "new": "O", "why": ""}]';
    const edits = await ipc.ok('ai_task_run', { model: OLLAMA, task: { kind: 'edit', id: ids[0] }, job: 3 });
    assert.equal(edits.state, 'done');
    assert.deepEqual(edits.result.items, [{ kind: 'edit', old: 'Mara', new: 'M', why: '' }]);
    assert.equal(edits.unreadable, 2);
  });

  test('citations of scenes that do not exist are dropped; quotes outside the visible text are not found', async () => {
    fake.reply = () => 'Mara waits [S9] . She eats [S2 "orders soup"], [S1 \u201cThe boat is late\u201d] and [S2 "fish soup"] [S2 "orders soup"].';
    const r = await ipc.ok('ai_task_run', { model: OLLAMA, task: { kind: 'ask', question: 'Who waits?' }, job: 4 });
    assert.equal(r.state, 'done');
    assert.equal(r.result.text, 'Mara waits . She eats [1], [2] and [3] [1].');
    assert.deepEqual(r.result.cites, [
      { doc: ids[1], start: 16, end: 27, quote: 'orders soup', found: true },
      { doc: ids[0], start: 24, end: 40, quote: 'The boat is late', found: true },
      { doc: ids[1], start: 0, end: 0, quote: 'fish soup', found: false },
    ]);
  });

  test('an answer that never ends is cancelled; a cancel keeps what was read', async () => {
    fake.hang = () => true;
    const running = ipc.sendTagged('ai_task_run', { model: OLLAMA, task: { kind: 'feedback', id: ids[0] }, job: 5 }, 'hang');
    while (!fake.open.length) await new Promise((res) => setTimeout(res, 20));
    assert.equal(await ipc.ok('ai_task_cancel', { job: 5 }), null);
    const r = (await running).ok;
    assert.deepEqual([r.state, r.result, r.failure], ['cancelled', null, null]);

    // Two scenes, the second never answers: the first synopsis stays in the answer.
    fake.reply = () => 'A synopsis.';
    const first = fake.chats.length;
    fake.hang = () => fake.chats.length > first + 1;
    const two = ipc.sendTagged('ai_task_run', { model: OLLAMA, task: { kind: 'synopsis', ids }, job: 6 }, 'two');
    await ipc.waitForEvent('zazuv://ai-task-progress', { job: 6, done: 1 });
    while (fake.chats.length < first + 2) await new Promise((res) => setTimeout(res, 20));
    await ipc.ok('ai_task_cancel', { job: 6 });
    const got = (await two).ok;
    assert.equal(got.state, 'cancelled');
    assert.deepEqual(got.result.items.map((i) => [i.id, i.text]), [[ids[0], 'A synopsis.']]);
    fake.hang = () => false;
  });

  test('placing: gone and ambiguous anchors, CRLF text, and a file changed on disk before the resolve', async () => {
    let read = await ipc.ok('doc_read', { id: ids[0] });
    const body = 'One `code two` two.\r\n\r\nThree four.\r\n';
    await ipc.ok('doc_write', { id: ids[0], body, baseHash: read.hash });
    read = await ipc.ok('doc_read', { id: ids[0] });
    const items = [
      { kind: 'edit', old: 'two. Three', new: 'x', why: '' },
      { kind: 'note', anchor: 'the boat', text: 'gone' },
      { kind: 'note', text: 'end' },
      { kind: 'edit', old: 'four.', new: '4.', why: 'num' },
      { kind: 'edit', old: 'two', new: '2', why: '' },
      { kind: 'note', at: 7, text: 'in code' },
    ];
    const placed = await ipc.ok('ai_place', { doc: ids[0], baseHash: read.hash, items, title: 'Marks' });
    assert.deepEqual(placed.items.map((i) => i.outcome),
      ['ambiguous', 'stale', 'placed', 'placed', 'placed', 'inside_markup']);
    const marked = 'One `code two` {~~two~>2~~}{>>@ai:<<}.\r\n\r\nThree {~~four.~>4.~~}{>>@ai: num<<}{>>@ai: end<<}\r\n';
    assert.equal((await ipc.ok('doc_read', { id: ids[0] })).body, marked);

    // Another program rewrites the file: the resolve is refused and its text stays.
    const file = fs.readdirSync(root, { recursive: true }).map((f) => path.join(root, f))
      .find((f) => f.endsWith('.md') && fs.readFileSync(f, 'utf8').includes('{~~four.'));
    const outside = fs.readFileSync(file, 'utf8').replace('Three', 'Thirty');
    fs.writeFileSync(file, outside);
    const err = await ipc.err('ai_resolve', { doc: ids[0], baseHash: placed.change.hash, body: 'One two.\n', accepted: true, title: 'x' });
    assert.deepEqual(err, { kind: 'conflict', message: `changed on disk since it was read: ${ids[0]}` });
    assert.equal(fs.readFileSync(file, 'utf8'), outside);
  });

  test('a damaged memory file counts as missing and is rebuilt; clearing never follows links', async () => {
    fake.reply = () => JSON.stringify({ summary: 'S', who: [], where: [], when: '', changes: [] });
    const built = await ipc.ok('ai_memory_build', { model: OLLAMA, scope: 'all', job: 10 });
    assert.equal(built.built, 2);
    const dir = path.join(root, '.zazuv', 'ai', 'scenes');
    fs.writeFileSync(path.join(dir, `${ids[0]}.json`), `{"v":1, "id": "${ids[0]}", "summ`);
    const status = await ipc.ok('ai_memory_status');
    assert.deepEqual([status.built, status.missing], [1, 1]);
    assert.equal(await ipc.ok('ai_memory_read', { id: ids[0] }), null);
    const sent = fake.chats.length;
    const again = await ipc.ok('ai_memory_build', { model: OLLAMA, scope: 'stale', job: 11 });
    assert.deepEqual([again.built, again.fresh, fake.chats.length - sent], [1, 1, 1]);
    assert.equal((await ipc.ok('ai_memory_read', { id: ids[0] })).summary, 'S');

    const outside = scratch();
    fs.mkdirSync(path.join(outside, 'sub'));
    fs.writeFileSync(path.join(outside, 'sub', 'keep.txt'), 'precious');
    const ai = path.join(root, '.zazuv', 'ai');
    fs.symlinkSync(path.join(outside, 'sub'), path.join(ai, 'linked'));
    assert.equal((await ipc.ok('ai_memory_clear')).missing, 2);
    assert.equal(fs.existsSync(ai), false);
    fs.symlinkSync(outside, ai);
    await ipc.ok('ai_memory_clear');
    assert.equal(fs.existsSync(ai), false);
    assert.equal(fs.readFileSync(path.join(outside, 'sub', 'keep.txt'), 'utf8'), 'precious');
  });
});
