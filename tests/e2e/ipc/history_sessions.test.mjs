// Several zazuv-ipc sessions on one project and its history: sessions that
// close together each make their close checkpoint without failing, and the
// history's rewrites (a restore, a conflict resolved or chosen) never put a
// text back over one that another program was told is written, unless the
// history or the recovery folder keeps that text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, addDoc, scratch } from './ipc.mjs';
import { fileOfNode, raceWrites, twoPrograms } from './two_programs.mjs';

function git(book, ...args) {
  return execFileSync('git', ['-C', book, ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
}

function commitCount(book) {
  return Number(git(book, 'rev-list', '--count', 'HEAD').trim());
}

// Whether a body that is no longer in its file survives elsewhere: in a
// version of the history, or among the recovery copies.
function keptElsewhere(book, body) {
  const line = body.trimEnd();
  if (git(book, 'log', '--all', '--format=%H', '-F', `-S${line}`) !== '') return true;
  const recovery = path.join(book, '.zazuv', 'recovery');
  if (!fs.existsSync(recovery)) return false;
  return fs.readdirSync(recovery).some((name) => fs.readFileSync(path.join(recovery, name), 'utf8').includes(line));
}

// B learns of a document A made when its watcher reports the new file.
async function seenBy(b, doc) {
  for (let i = 0; i < 500; i++) {
    if ('ok' in (await b.call('doc_read', { id: doc }))) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`B never saw ${doc}`);
}

// A's answers may refuse a changed disk; nothing else may fail.
function onlyConflicts(a, answers) {
  for (const [round, r] of answers.entries()) {
    assert.ok('ok' in r || r.err.kind === 'conflict', `round ${round}: A ${JSON.stringify(r.err)}\n${a.stderr}`);
  }
}

// A clash copy of the document, made by A writing from a hash that is not
// the disk's, and the resolution A chooses for it in that round: the copy
// whole, or a text of its own.
async function clashCopy(a, doc, round) {
  const w = await a.ok('doc_write', { id: doc, body: `Theirs ${round}.\n`, baseHash: 'stale' });
  assert.equal(w.kind, 'conflict');
  const resolution = round % 2 ? { kind: 'theirs' } : { kind: 'merged', text: `Merged ${round}.\n` };
  return { id: path.basename(w.saved_to), resolution };
}

// What A's resolutions leave in the document.
const resolved = (body) => /^(Merged|Theirs) \d+\.\n$/.test(body);

// Long notes in the manuscript folder's own file, which A reads (for the
// folder's id) between reading the document and moving the text over it:
// its checks then take a while, and B's write lands inside them. B's write
// of a document does not read that file.
function longFolderNotes(book) {
  const file = path.join(book, 'manuscript', '_folder.yaml');
  const notes = Array.from({ length: 2000 }, (_, i) => `  - note ${i}\n`).join('');
  fs.appendFileSync(file, `notes:\n${notes}`);
}

// When B writes in a round of a conflict row: as A records the choice it is
// about to carry out (its saved resolution appears), just before it reads
// the document again, checks it and moves the text over it. Every fourth
// round B writes at once instead, mostly before A looks, and so is told
// "written" now and then. The watch keeps nothing waiting at the end.
function choiceRecorded(book, round) {
  if (round % 4 === 0) return null;
  const folder = path.join(book, '.zazuv', 'conflicts');
  return new Promise((resolve) => {
    const watch = fs.watch(folder, (_, name) => {
      if (!name?.startsWith('.resolve-') || !name.endsWith('.json')) return;
      watch.close();
      resolve();
    });
    watch.unref();
  });
}

// Each row: A's command, run round after round beside B's write of the
// document from its last hash; `put` names the bodies A's command itself
// may leave in the file.
const rows = [
  {
    name: 'history_restore of the document',
    rounds: 20,
    run: ({ a, doc, first }) => a.call('history_restore', { id: doc, version: first }),
    put: (body) => body === 'Start.\n',
  },
  {
    name: 'history_restore of the whole project',
    rounds: 20,
    run: ({ a, first }) => a.call('history_restore', { version: first }),
    put: (body) => body === 'Start.\n',
  },
  {
    name: 'conflict_resolve',
    rounds: 8,
    setup: ({ book }) => longFolderNotes(book),
    prepare: ({ a, doc }, round) => clashCopy(a, doc, round),
    gateB: ({ book }, round) => choiceRecorded(book, round),
    run: ({ a }, { id, resolution }) => a.call('conflict_resolve', { id, resolution }),
    put: resolved,
  },
  {
    name: 'conflict_choose',
    rounds: 8,
    setup: ({ book }) => longFolderNotes(book),
    prepare: async ({ a, doc, instance }, round) => {
      const copy = await clashCopy(a, doc, round);
      const compared = await a.ok('conflict_compare', { instance, id: copy.id, granularity: 'word' });
      return { ...copy, revision: compared.revision };
    },
    gateB: ({ book }, round) => choiceRecorded(book, round),
    run: async ({ a, instance }, { id, revision, resolution }) => {
      const r = await a.call('conflict_choose', { instance, id, revision, resolution });
      // A refusal for a changed disk is the command's answer, not a failure.
      if ('ok' in r && r.ok.kind === 'refused') assert.equal(r.ok.reason, 'stale');
      return r;
    },
    put: resolved,
  },
];

describe('the history beside other programs', () => {
  test('eight sessions closing at once: one close checkpoint records the change, none fails', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    // Made and closed first, so that no session has statistics of its own to
    // write at its close: the one change left is the file below.
    const maker = Ipc.start({ home: path.join(work, 'home-maker') });
    const made = await maker.ok('project_create', { path: book, title: 'Book' });
    await addDoc(maker, made.tree.manuscript.id, 'Scene', 'Start.\n');
    // Enough files that each session's look at the folder takes a while, as
    // in a book: the eight looks then overlap.
    fs.mkdirSync(path.join(book, 'research', 'notes'), { recursive: true });
    for (let i = 0; i < 300; i++) fs.writeFileSync(path.join(book, 'research', 'notes', `n${i}.txt`), `Note ${i}.\n`);
    assert.equal(await maker.close(), 0);
    const sessions = [];
    for (let i = 0; i < 8; i++) {
      const s = Ipc.start({ home: path.join(work, `home-${i}`) });
      await s.ok('project_open', { path: book });
      sessions.push(s);
    }
    fs.writeFileSync(path.join(book, 'notes.txt'), 'Written while all eight were open.\n');
    const before = commitCount(book);

    const codes = await Promise.all(sessions.map((s) => s.close()));
    assert.deepEqual(codes, Array(8).fill(0));
    for (const [i, s] of sessions.entries()) {
      assert.doesNotMatch(s.stderr, /checkpoint failed|history not available|history store:/, `session ${i}`);
    }
    assert.equal(commitCount(book), before + 1, git(book, 'log', '--stat', '-3'));
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Checkpoint (close)\n');
    assert.equal(git(book, 'show', '--format=', '--name-only', 'HEAD'), 'notes.txt\n');
    assert.equal(git(book, 'status', '--porcelain'), '');
  });

  for (const row of rows) {
    test(`${row.name} keeps what B was told is written`, async () => {
      const { a, b, book, root, created } = await twoPrograms();
      const doc = await addDoc(a, root, 'Shared', 'Start.\n');
      const first = (await a.ok('history_checkpoint', { reason: 'manual' })).id;
      await seenBy(b, doc);
      const ctx = { a, book, doc, first, instance: created.open?.instance };
      row.setup?.(ctx);
      const answers = await raceWrites({
        a, b, doc, rounds: row.rounds,
        prepare: row.prepare && ((round) => row.prepare(ctx, round)),
        gateB: row.gateB && ((round) => row.gateB(ctx, round)),
        run: (round, prepared) => row.run(ctx, prepared),
        locate: () => fileOfNode(book, a, doc),
        keeps: (body, acked) => body === acked || (row.put(body) && keptElsewhere(book, acked)),
      });
      onlyConflicts(a, answers);
      assert.equal(await a.close(), 0);
      assert.equal(await b.close(), 0);
    });
  }
});
