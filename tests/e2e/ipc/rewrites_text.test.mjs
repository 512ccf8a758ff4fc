// Commands that rewrite document bodies (a replace over the book, the AI
// edits), each run by one zazuv-ipc in a loop while a second one writes a
// document from the hash of its last write: the text the second was told is
// written is never put back to an older one, only changed on top. Then
// commands that read a project file and write it back whole (revision
// rounds, the names shortlist, the dismissed codex names) run by two
// programs at once: neither's change is lost.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { addDoc, bodyOf } from './ipc.mjs';
import { fileOfNode, raceWrites, twoPrograms } from './two_programs.mjs';

const query = (text) => ({
  text, regex: false, case: false, whole_word: false, fields: [], scope: { kind: 'manuscript' },
});

// A placed edit of "lantern" and the marks it leaves.
const edit = { kind: 'edit', old: 'lantern', new: 'lamp', why: 'w' };
const placed = (body) => body.replace('lantern', '{~~lantern~>lamp~~}{>>@ai: w<<}');
const unmarked = (body) => body.replace('lantern', '{~~lantern~>lamp~~}');

// An answer that must have succeeded, or have met B's write and said so.
function okOrConflict(reply, doc) {
  if ('ok' in reply) return;
  assert.deepEqual(reply.err, { kind: 'conflict', message: `changed on disk since it was read: ${doc}` });
}

// Settles once `ipc` has sent a `name` event beyond its first `seen`
// events, or once `done` settles, whichever is first.
function eventOrEnd(ipc, name, seen, done) {
  return new Promise((resolve) => {
    const stop = () => {
      ipc.child.stdout.off('data', check);
      resolve();
    };
    function check() {
      if (ipc.events.slice(seen).some((e) => e.event === name)) stop();
    }
    ipc.child.stdout.on('data', check);
    done.then(stop, stop);
    check();
  });
}

// One round of A. B's write is held back until A's command has recorded
// the checkpoint it makes before writing, so that it lands while A reads
// and writes the documents; a command with nothing to record lets it go
// when it answers.
class Turn {
  constructor() {
    this.gate = new Promise((resolve) => (this.open = resolve));
  }

  send(a, cmd, args) {
    const seen = a.events.length;
    const reply = a.call(cmd, args);
    eventOrEnd(a, 'zazuv://committed', seen, reply).then(this.open);
    return reply;
  }
}

async function placeOn(a, doc, turn) {
  const read = await a.ok('doc_read', { id: doc });
  return turn.send(a, 'ai_place', { doc, baseHash: read.hash, title: 'Suggestions', items: [edit] });
}

// Documents the replace writes before it reaches the raced one, so that
// the raced body is read well before it is written.
const FILLERS = 8;
const FILLER_HITS = 4;

const rows = [
  {
    // Even rounds replace over the whole manuscript, the raced document
    // included; odd rounds only in the fillers' folder, so that B's next
    // write, from the hash it read back, goes through.
    name: 'replace_apply over the book replaces in the text on disk now',
    rounds: 6,
    async setUp(a, root) {
      this.fillers = (await a.ok('node_create', { parent: root, kind: 'folder', title: 'Fillers' })).id;
      for (let i = 0; i < FILLERS; i++) {
        await addDoc(a, this.fillers, `Filler ${i}`, 'The lantern burned. '.repeat(FILLER_HITS) + '\n');
      }
      return addDoc(a, root, 'Shared', 'The lantern of B.\n');
    },
    run(a, doc, round, turn) {
      if (round % 2 === 0) return turn.send(a, 'replace_apply', { query: query('lantern'), replacement: 'lamp' });
      const scope = { kind: 'folders', ids: [this.fillers] };
      return turn.send(a, 'replace_apply', { query: { ...query('lamp'), scope }, replacement: 'lantern' });
    },
    keeps: (body, acked) => body === acked || body === acked.replace('lantern', 'lamp'),
    check(answers, doc) {
      answers.forEach((r, round) => {
        assert.ok('ok' in r, JSON.stringify(r.err));
        // Every filler's hits, and the raced document's one when the text
        // on disk held it, which the replace then wrote.
        const raced = r.ok.changed.some((c) => c.id === doc) ? 1 : 0;
        assert.equal(r.ok.changed.length, FILLERS + raced, `round ${round}`);
        assert.equal(r.ok.replaced, FILLERS * FILLER_HITS + raced, `round ${round}`);
      });
    },
  },
  {
    name: 'ai_place marks the body it was made for, or answers conflict',
    rounds: 8,
    run: (a, doc, round, turn) => placeOn(a, doc, turn),
    keeps: (body, acked) => body === acked || body === placed(acked),
    check: (answers, doc) => answers.forEach((r) => okOrConflict(r, doc)),
  },
  {
    name: 'ai_resolve saves the resolved body only over the one it was made from',
    rounds: 8,
    async run(a, doc, round, turn) {
      const read = await a.ok('doc_read', { id: doc });
      const body = read.body.replace('lantern', 'lamp');
      return turn.send(a, 'ai_resolve', { doc, baseHash: read.hash, body, accepted: true, title: 'Took it' });
    },
    keeps: (body, acked) => body === acked || body === acked.replace('lantern', 'lamp'),
    check: (answers, doc) => answers.forEach((r) => okOrConflict(r, doc)),
  },
  {
    // Even rounds place an edit; odd rounds take its comment out, after B
    // read the placed body back, so that B's write there goes through. A's
    // own change to another document gives the checkpoint before the unmark
    // something to record.
    name: 'ai_unmark strips the AI comments of the body it read only',
    rounds: 8,
    async setUp(a, root) {
      this.side = await addDoc(a, root, 'Side', 'Side.\n');
      return addDoc(a, root, 'Shared', 'The lantern of B.\n');
    },
    async run(a, doc, round, turn) {
      if (round % 2 === 0) return placeOn(a, doc, turn);
      const side = await a.ok('doc_read', { id: this.side });
      await a.ok('doc_write', { id: this.side, body: `Side ${round}.\n`, baseHash: side.hash });
      return turn.send(a, 'ai_unmark', { ids: [doc], title: 'Clean' });
    },
    keeps: (body, acked) => [acked, placed(acked), unmarked(acked)].includes(body),
    check: (answers, doc) => answers.forEach((r) => okOrConflict(r, doc)),
  },
];

describe('text rewrites beside another program writing', () => {
  for (const row of rows) {
    test(row.name, async () => {
      const setUp = row.setUp ? (a, root) => row.setUp(a, root) : (a, root) => addDoc(a, root, 'Shared', 'The lantern of B.\n');
      const { a, b, book, made: doc } = await twoPrograms('Book', { before: ({ a, root }) => setUp(a, root) });
      let turn;
      const answers = await raceWrites({
        a, b, doc, rounds: row.rounds,
        locate: () => fileOfNode(book, a, doc),
        run(round) {
          turn = new Turn();
          const reply = row.run(a, doc, round, turn);
          reply.then(turn.open, turn.open);
          return reply;
        },
        startB: () => turn.gate,
        keeps: row.keeps,
      });
      row.check(answers, doc);
      assert.equal(await a.close(), 0);
      assert.equal(await b.close(), 0);
    });
  }

  test('an edit whose passage another program took out answers conflict and writes nothing', async () => {
    const { a, b, book, made: doc } =
      await twoPrograms('Book', { before: ({ a, root }) => addDoc(a, root, 'Shared', 'The lantern of B.\n') });
    const seen = await a.ok('doc_read', { id: doc });
    const fromB = await b.ok('doc_write', { id: doc, body: 'The lamp of B.\n', baseHash: seen.hash });
    assert.equal(fromB.kind, 'written');
    const file = await fileOfNode(book, a, doc);
    const before = fs.readFileSync(file, 'utf8');

    const refused = await a.err('ai_place', { doc, baseHash: seen.hash, title: 'Suggestions', items: [edit] });
    assert.deepEqual(refused, { kind: 'conflict', message: `changed on disk since it was read: ${doc}` });
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    assert.equal(bodyOf(file), 'The lamp of B.\n');
    assert.equal(await a.close(), 0);
    assert.equal(await b.close(), 0);
  });
});

describe('revision rounds from two programs', () => {
  test('two programs starting a round at once each get a round of their own', async () => {
    const { a, b } = await twoPrograms('Book', {
      before: async ({ a, root }) => {
        for (let i = 0; i < 6; i++) await addDoc(a, root, `Scene ${i}`, `Scene ${i}.\n`);
      },
    });
    for (let pair = 0; pair < 3; pair++) {
      const [fromA, fromB] = await Promise.all([a.ok('revision_start'), b.ok('revision_start')]);
      assert.notEqual(fromA.current, fromB.current, `pair ${pair}`);
    }
    const status = await a.ok('revision_status');
    assert.deepEqual(status.rounds.map((r) => [r.n, r.docs]), [1, 2, 3, 4, 5, 6].map((n) => [n, 6]));
    assert.equal(await a.close(), 0);
    assert.equal(await b.close(), 0);
  });
});

// Lists in the project that a command reads, changes and writes back whole:
// what two programs add at the same moment all ends up in the list.
const lists = [
  {
    name: 'names_shortlist_toggle',
    async add(ipc, i) {
      const filter = { cultures: ['en'], gender: 'any', commonness: 'any', count: 1, mix: false, seed: i + 1 };
      const [name] = await ipc.ok('names_generate', { filter });
      await ipc.ok('names_shortlist_toggle', { name, on: true });
      return name.display;
    },
    listed: async (ipc) => (await ipc.ok('names_shortlist', {})).map((n) => n.display),
  },
  {
    name: 'ai_codex_dismiss',
    async add(ipc, i) {
      await ipc.ok('ai_codex_dismiss', { names: [`name${i}`] });
      return `name${i}`;
    },
    listed: async (ipc, book) =>
      JSON.parse(fs.readFileSync(path.join(book, '.zazuv', 'ai', 'codex-dismissed.json'), 'utf8')).names,
  },
];

describe('project lists changed by two programs at once', () => {
  for (const row of lists) {
    test(`${row.name} keeps what the other program added`, async () => {
      const { a, b, book } = await twoPrograms();
      const added = [];
      for (let i = 0; i < 10; i += 2) added.push(...(await Promise.all([row.add(a, i), row.add(b, i + 1)])));
      assert.deepEqual([...(await row.listed(a, book))].sort(), [...new Set(added)].sort());
      assert.equal(await a.close(), 0);
      assert.equal(await b.close(), 0);
    });
  }
});
