// Several zazuv-ipc sessions on one project and its history: sessions that
// close together each make their close checkpoint without failing, versions
// written beside another program's moves or its packing of the store never
// fail, and the history's rewrites (a restore, a conflict resolved or
// chosen) never put a text back over one that another program was told is
// written, unless the history or the recovery folder keeps that text.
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

// The history's loose objects, each a file of its own.
function looseObjects(book) {
  const objects = path.join(book, '.git', 'objects');
  return fs.readdirSync(objects)
    .filter((d) => /^[0-9a-f]{2}$/.test(d))
    .reduce((n, d) => n + fs.readdirSync(path.join(objects, d)).filter((f) => /^[0-9a-f]{38}$/.test(f)).length, 0);
}

// A whole-word replace in one document.
const wholeWord = (text, doc) => ({
  text, regex: false, case: false, whole_word: true, fields: [], scope: { kind: 'docs', ids: [doc] },
});

// B's replace in `doc`, book edit and checkpoint of one round, each answer
// kept when it is an error. A replace checkpoints the whole folder first and
// then records itself.
async function versionRound(b, doc, round, failed) {
  const [from, to] = round % 2 === 0 ? ['moon', 'sun'] : ['sun', 'moon'];
  const steps = [
    ['replace_apply', { query: wholeWord(from, doc), replacement: to }],
    ['book_set', { patch: { logline: `Round ${round}` } }],
    ['history_checkpoint', { reason: 'manual' }],
  ];
  for (const [cmd, args] of steps) {
    const reply = await b.call(cmd, args);
    if (!('ok' in reply)) failed.push(`round ${round}: ${cmd} ${JSON.stringify(reply.err)}`);
  }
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

  test("versions beside another program's moves, trashes and restores never fail", async () => {
    const { a, b, book, root } = await twoPrograms();
    const folders = [];
    for (const title of ['Part One', 'Part Two']) {
      folders.push((await a.ok('node_create', { parent: root, kind: 'folder', title })).id);
    }
    const docs = [];
    for (let i = 0; i < 6; i++) docs.push(await addDoc(a, folders[0], `Scene ${i}`, `Scene ${i}.\n`));
    // The one document B's replace rewrites; A never moves it.
    const still = await addDoc(a, root, 'Still', 'The moon rose.\n');
    await seenBy(b, still);
    // A moves its documents from one folder to the other and back, and now
    // and then trashes one and restores it, until B is done.
    let done = false;
    const moved = [];
    const mover = (async () => {
      for (let round = 0; !done; round++) {
        const doc = docs[round % docs.length];
        const there = folders[Math.floor(round / docs.length) % 2 === 0 ? 1 : 0];
        const steps = round % 7 === 6
          ? [['node_trash', { id: doc }], ['node_restore', { id: doc }]]
          : [['node_move', { id: doc, parent: there, index: 0 }]];
        for (const [cmd, args] of steps) moved.push({ cmd, reply: await a.call(cmd, args) });
      }
    })();
    const failed = [];
    for (let round = 0; round < 60; round++) await versionRound(b, still, round, failed);
    done = true;
    await mover;
    assert.deepEqual(failed, [], b.stderr);
    assert.doesNotMatch(b.stderr, /history store:/);
    for (const { cmd, reply } of moved) assert.ok('ok' in reply, `A's ${cmd}: ${JSON.stringify(reply.err)}`);
    assert.ok(moved.length > 0, 'A moved nothing');
    assert.doesNotMatch(b.stderr, /adopted /);
    assert.equal(await a.close(), 0, a.stderr);
    assert.equal(await b.close(), 0, b.stderr);
    assert.equal(git(book, 'fsck', '--strict', '--no-dangling'), '');
  });

  test("versions beside another program's packing of the store never fail", async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    // A store over the packing threshold: a version of many small files,
    // each a loose object, made before the two sessions open.
    const maker = Ipc.start({ home: path.join(work, 'home-maker') });
    const made = await maker.ok('project_create', { path: book, title: 'Book' });
    const root = made.tree.manuscript.id;
    const still = await addDoc(maker, root, 'Still', 'The moon rose.\n');
    const own = await addDoc(maker, root, 'Own', 'Start.\n');
    fs.mkdirSync(path.join(book, 'research', 'notes'), { recursive: true });
    for (let i = 0; i < 1200; i++) fs.writeFileSync(path.join(book, 'research', 'notes', `n${i}.txt`), `Note ${i}.\n`);
    await maker.ok('history_checkpoint', { reason: 'manual' });
    assert.equal(await maker.close(), 0);
    assert.ok(looseObjects(book) >= 1000, `${looseObjects(book)} loose objects`);

    // B writes versions from the start; A, opened after it, packs the store
    // as soon as its worker first looks, and writes a document meanwhile.
    const b = Ipc.start({ home: path.join(work, 'home-b') });
    await b.ok('project_open', { path: book });
    const a = Ipc.start({ home: path.join(work, 'home-a'), env: { ZAZUV_TEST_MAINTAIN_AFTER_MS: '0' } });
    const packed = /history store packed \((\d+) objects\)/;
    let opened = false;
    const writes = [];
    const writer = (async () => {
      await a.ok('project_open', { path: book });
      opened = true;
      let hash = (await a.ok('doc_read', { id: own })).hash;
      for (let i = 0; !packed.test(a.stderr); i++) {
        const w = await a.call('doc_write', { id: own, body: `Written ${i}.\n`, baseHash: hash });
        writes.push(w);
        if ('ok' in w) hash = w.ok.hash;
      }
    })();
    // B goes on until A has packed, and a few rounds more.
    const failed = [];
    let after = 0;
    for (let round = 0; after < 5; round++) {
      await versionRound(b, still, round, failed);
      if (opened && packed.test(a.stderr)) after++;
      assert.ok(round < 500, `A has not packed the store\n${a.stderr}`);
    }
    await writer;
    assert.deepEqual(failed, [], `${b.stderr}\n${a.stderr}`);
    assert.ok(Number(a.stderr.match(packed)[1]) >= 1000, a.stderr);
    for (const [i, w] of writes.entries()) assert.ok('ok' in w && w.ok.kind === 'written', `A's write ${i}: ${JSON.stringify(w)}`);
    assert.equal(await a.close(), 0, a.stderr);
    assert.equal(await b.close(), 0, b.stderr);
    assert.equal(git(book, 'fsck', '--strict', '--no-dangling'), '');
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
