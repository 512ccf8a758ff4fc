// Two zazuv-ipc sessions moving one book's binder at once: each plans its
// commands from an index that the other changes under it. An id names one
// node for the book's life whatever the other moved, a folder is never split
// into suffixed copies, and a command on a node the other just moved acts on
// it where it is now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, SAMPLE, bodyOf, scratch } from './ipc.mjs';

// A copy of the sample book opened by A, then by B, each under a HOME of
// its own.
async function twoOnSample() {
  const work = scratch();
  const book = path.join(work, 'book');
  fs.cpSync(SAMPLE, book, { recursive: true });
  const a = Ipc.start({ home: path.join(work, 'home-a') });
  const opened = await a.ok('project_open', { path: book });
  const b = Ipc.start({ home: path.join(work, 'home-b') });
  await b.ok('project_open', { path: book });
  return { a, b, book, tree: opened.tree };
}

// The node whose file or folder has the name (less ".md").
function nodeNamed(tree, name) {
  const walk = (n) => {
    if (!n) return null;
    if (path.basename(n.path, '.md') === name) return n;
    for (const c of n.children ?? []) {
      const f = walk(c);
      if (f) return f;
    }
    return null;
  };
  for (const top of [tree.manuscript, ...(tree.trash ?? [])]) {
    const f = walk(top);
    if (f) return f;
  }
  assert.fail(`no node named ${name}`);
}

// Every id of the binder tree.
function treeIds(tree) {
  const ids = new Set();
  const walk = (n) => {
    ids.add(n.id);
    for (const c of n.children ?? []) walk(c);
  };
  for (const top of [tree.manuscript, ...(tree.trash ?? [])]) walk(top);
  return ids;
}

// Every folder below manuscript/ and trash/, and for every id a file
// stores, the files that store it.
function onDisk(book) {
  const folders = [];
  const ids = new Map();
  const note = (id, file) => ids.set(id, [...(ids.get(id) ?? []), file]);
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(book, rel), { withFileTypes: true })) {
      const child = path.join(rel, e.name);
      if (e.isDirectory()) {
        folders.push(child);
        walk(child);
      } else if (e.name.endsWith('.md') || e.name === '_folder.yaml') {
        const m = /^id: *([a-z0-9]+) *$/m.exec(fs.readFileSync(path.join(book, child), 'utf8'));
        if (m) note(m[1], child);
      }
    }
  };
  walk('manuscript');
  walk('trash');
  return { folders: folders.sort(), ids };
}

// The refusals a command may meet when the other session got there first.
const REFUSALS = [
  /is in the trash/,
  /is already in the trash/,
  /is not a top-level trash item/,
  /cannot move a folder into itself/,
];

function refusedFairly(reply) {
  return 'err' in reply && reply.err.kind === 'invalid' && REFUSALS.some((r) => r.test(reply.err.message));
}

// Each session runs its own list of steps, one after another, both at once;
// a step answers the command's reply. Every reply is an answer or one of the
// refusals above.
async function runBoth(a, b, stepsA, stepsB) {
  const run = async (ipc, name, steps) => {
    for (const [i, step] of steps.entries()) {
      const reply = await step(ipc);
      assert.ok('ok' in reply || refusedFairly(reply), `${name} step ${i}: ${JSON.stringify(reply.err)}`);
    }
  };
  await Promise.all([run(a, 'A', stepsA), run(b, 'B', stepsB)]);
}

const back_and_forth = (rounds, one, two) => Array.from({ length: rounds }, (_, i) => (i % 2 ? two : one));

const move = (id, parent, index = 0) => (ipc) => ipc.call('node_move', { id, parent, index });
const trash = (id) => (ipc) => ipc.call('node_trash', { id });
const restore = (id) => (ipc) => ipc.call('node_restore', { id });
const rename = (id, title) => (ipc) => ipc.call('node_rename', { id, title });
const renameFile = (id) => (ipc) => ipc.call('node_rename_file', { id });

const ROUNDS = 16;

// Each row: what A and B do, given the sample's nodes by title.
const rows = [
  {
    name: 'documents moved between the same two folders',
    a: (n) => back_and_forth(ROUNDS, move(n['The Last Ferry'], n['02 The Storm']), move(n['The Last Ferry'], n['01 Arrival'])),
    b: (n) => back_and_forth(ROUNDS, move(n['Lamp Oil'], n['02 The Storm']), move(n['Lamp Oil'], n['01 Arrival'])),
  },
  {
    name: 'folders moved into the same folder and out again',
    a: (n) => back_and_forth(ROUNDS, move(n['03 Low Tide'], n['02 The Storm']), move(n['03 Low Tide'], n.root)),
    b: (n) => back_and_forth(ROUNDS, move(n['01 Arrival'], n['02 The Storm']), move(n['01 Arrival'], n.root)),
  },
  {
    name: 'a folder trashed and restored while its document is moved',
    a: (n) => back_and_forth(ROUNDS, trash(n['01 Arrival']), restore(n['01 Arrival'])),
    b: (n) => back_and_forth(ROUNDS, move(n['The Last Ferry'], n['02 The Storm']), move(n['The Last Ferry'], n['01 Arrival'])),
  },
  {
    name: 'a document renamed, its file too, while the other moves it',
    a: (n) => back_and_forth(ROUNDS, move(n['The Last Ferry'], n['02 The Storm']), move(n['The Last Ferry'], n['03 Low Tide'])),
    b: (n) =>
      Array.from({ length: ROUNDS }, (_, i) =>
        i % 2 ? renameFile(n['The Last Ferry']) : rename(n['The Last Ferry'], `The Last Ferry ${i}`),
      ),
  },
  {
    name: 'both sessions trash, restore and move one folder',
    a: (n) => back_and_forth(ROUNDS, trash(n['03 Low Tide']), restore(n['03 Low Tide'])),
    b: (n) => back_and_forth(ROUNDS, move(n['03 Low Tide'], n['02 The Storm']), move(n['03 Low Tide'], n.root)),
  },
];

for (const row of rows) {
  test(`two sessions: ${row.name}`, async () => {
    const { a, b, book, tree } = await twoOnSample();
    const before = onDisk(book);
    // What the opens said (the sample's first open gives ids to two nodes
    // without) is not the sessions' doing.
    const said = { A: a.stderr.length, B: b.stderr.length };
    const n = { root: tree.manuscript.id };
    for (const t of ['The Last Ferry', 'Lamp Oil', '01 Arrival', '02 The Storm', '03 Low Tide']) n[t] = nodeNamed(tree, t).id;
    await runBoth(a, b, row.a(n), row.b(n));
    const after = onDisk(book);
    // Every id in exactly one file, none lost, none new (a folder without
    // its folder file gets one, with the id it had, when it first moves).
    for (const [id, files] of after.ids) assert.equal(files.length, 1, `${id} is in ${files.join(', ')}`);
    for (const id of before.ids.keys()) assert.ok(after.ids.has(id), `${id} is on no file`);
    const known = treeIds(tree);
    for (const id of after.ids.keys()) assert.ok(known.has(id), `${id} is new`);
    // As many folders as before: moved, never split.
    assert.equal(after.folders.length, before.folders.length, `folders now: ${after.folders.join(', ')}`);
    assert.ok(!after.folders.some((f) => /-\d+$/.test(f)), `a suffixed folder: ${after.folders.join(', ')}`);
    await a.close();
    await b.close();
    for (const [name, ipc] of [['A', a], ['B', b]]) {
      const stderr = ipc.stderr.slice(said[name]);
      assert.doesNotMatch(stderr, /adopted /, `${name} gave a node a new id:\n${stderr}`);
      assert.doesNotMatch(stderr, /No such file or directory/, `${name} acted on a path no longer there:\n${stderr}`);
    }
  });
}

// What A does before each of B's looks, and where the document is then.
const moves = [
  { name: 'the document moved', run: (a, n) => a.ok('node_move', { id: n.doc, parent: n.storm, index: 0 }) },
  { name: 'its folder moved', run: (a, n) => a.ok('node_move', { id: n.arrival, parent: n.storm, index: 0 }) },
  { name: 'its file renamed', run: async (a, n) => {
    await a.ok('node_rename', { id: n.doc, title: 'The Late Ferry' });
    return a.ok('node_rename_file', { id: n.doc });
  } },
  { name: 'its folder trashed and restored', run: async (a, n) => {
    await a.ok('node_trash', { id: n.arrival });
    return a.ok('node_restore', { id: n.arrival });
  } },
];

test('a read and a write right after the other session moved the document find it at once', async () => {
  for (const m of moves) {
    const { a, b, book, tree } = await twoOnSample();
    const n = {
      doc: nodeNamed(tree, 'The Last Ferry').id,
      arrival: nodeNamed(tree, '01 Arrival').id,
      storm: nodeNamed(tree, '02 The Storm').id,
    };
    const seen = await b.ok('doc_read', { id: n.doc });
    await m.run(a, n);
    const read = await b.call('doc_read', { id: n.doc });
    assert.ok('ok' in read, `${m.name}: B's read ${JSON.stringify(read.err)}`);
    assert.equal(read.ok.hash, seen.hash, m.name);
    const body = `Written by B after A's move (${m.name}).\n`;
    const wrote = await b.call('doc_write', { id: n.doc, body, baseHash: read.ok.hash });
    assert.ok('ok' in wrote, `${m.name}: B's write ${JSON.stringify(wrote.err)}`);
    assert.equal(wrote.ok.kind, 'written', m.name);
    // Where A's binder has the document, its file holds B's body.
    const found = await a.ok('doc_read', { id: n.doc });
    assert.equal(found.body, body, m.name);
    const { ids } = onDisk(book);
    assert.equal(ids.get(n.doc).length, 1, m.name);
    assert.equal(bodyOf(path.join(book, ids.get(n.doc)[0])), body, m.name);
    await a.close();
    await b.close();
  }
});
