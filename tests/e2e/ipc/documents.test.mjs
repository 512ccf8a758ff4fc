// Documents and the binder through zazuv-ipc: create, write, rename, move,
// trash and restore, with the replies, the events and the files on disk.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, bodyOf, scratch } from './ipc.mjs';

function findNode(node, id) {
  if (node.id === id) return node;
  for (const c of node.children ?? []) {
    const f = findNode(c, id);
    if (f) return f;
  }
  return null;
}

async function newBook() {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const made = await ipc.ok('project_create', { path: book, title: 'Book' });
  return { ipc, book, root: made.tree.manuscript.id };
}

describe('documents and the binder', () => {
  test('create, write, read, rename, move, trash and restore', async () => {
    const { ipc, book, root } = await newBook();
    const part = await ipc.ok('node_create', { parent: root, kind: 'folder', title: 'Part One' });
    const ch1 = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Chapter One', index: null });
    const ch0 = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Opening', index: 0 });
    assert.deepEqual(ch0.tree.manuscript.children.map((c) => c.id), [ch0.id, part.id, ch1.id]);

    const first = await ipc.ok('doc_read', { id: ch1.id });
    assert.equal(first.body, '');
    const wrote = await ipc.call('doc_write', { id: ch1.id, body: 'It was a dark night.\n', baseHash: first.hash });
    assert.equal(wrote.ok.kind, 'written');
    assert.deepEqual(wrote.ok.counts, { words: 5, chars: 16 });
    const node = findNode((await ipc.ok('binder_tree')).manuscript, ch1.id);
    const file = path.join(book, node.path);
    assert.equal(bodyOf(file), 'It was a dark night.\n');
    const again = await ipc.ok('doc_read', { id: ch1.id });
    assert.equal(again.hash, wrote.ok.hash);
    assert.equal(again.meta.title, 'Chapter One');

    // The same body again writes nothing, whatever the base hash.
    const before = fs.statSync(file).mtimeMs;
    assert.equal((await ipc.ok('doc_write', { id: ch1.id, body: 'It was a dark night.\n', baseHash: '' })).kind, 'written');
    assert.equal(fs.statSync(file).mtimeMs, before);

    // A stale base hash: the disk keeps its text and the refused text goes aside.
    const stale = await ipc.ok('doc_write', { id: ch1.id, body: 'Other text.\n', baseHash: first.hash });
    assert.equal(stale.kind, 'conflict');
    assert.equal(stale.theirs_hash, wrote.ok.hash);
    assert.match(stale.saved_to, /^\.zazuv\/conflicts\/.*\.theirs.*\.md$/);
    assert.equal(bodyOf(path.join(book, stale.saved_to)), 'Other text.\n');
    assert.equal(bodyOf(file), 'It was a dark night.\n');

    // Rename keeps the file name; rename_file follows the title.
    let tree = await ipc.ok('node_rename', { id: ch1.id, title: 'The Night' });
    assert.equal(findNode(tree.manuscript, ch1.id).title, 'The Night');
    assert.equal(findNode(tree.manuscript, ch1.id).path, node.path);
    tree = await ipc.ok('node_rename_file', { id: ch1.id });
    const renamed = findNode(tree.manuscript, ch1.id).path;
    assert.match(renamed, /The Night\.md$/);
    assert.ok(fs.existsSync(path.join(book, renamed)) && !fs.existsSync(file));

    tree = await ipc.ok('node_move', { id: ch1.id, parent: part.id, index: 99 });
    const moved = findNode(tree.manuscript, part.id).children;
    assert.deepEqual(moved.map((c) => c.id), [ch1.id]);
    assert.ok(fs.existsSync(path.join(book, moved[0].path)));
    assert.equal((await ipc.err('node_move', { id: part.id, parent: part.id, index: 0 })).kind, 'invalid');

    tree = await ipc.ok('node_trash', { id: part.id });
    assert.equal(findNode(tree.manuscript, part.id), null);
    assert.deepEqual(tree.trash.map((t) => t.id), [part.id]);
    assert.ok(fs.existsSync(path.join(book, tree.trash[0].path)));
    assert.match((await ipc.err('trash_delete', { id: ch1.id })).message, /inside a trashed folder/);
    tree = await ipc.ok('node_restore', { id: part.id });
    assert.deepEqual(tree.trash, []);
    assert.equal(findNode(tree.manuscript, ch1.id).title, 'The Night');
    assert.equal((await ipc.ok('doc_read', { id: ch1.id })).body, 'It was a dark night.\n');

    // Deleting for good: trash, then delete; the file is gone.
    tree = await ipc.ok('node_trash', { id: ch0.id });
    const gone = path.join(book, tree.trash[0].path);
    const deleted = await ipc.ok('trash_delete', { id: ch0.id });
    assert.deepEqual(deleted.removed, [ch0.id]);
    assert.equal(fs.existsSync(gone), false);
    assert.deepEqual(deleted.tree.trash, []);
    assert.equal(await ipc.close(), 0);
  });

  test('metadata, recovery and refusals', async () => {
    const { ipc, book, root } = await newBook();
    const doc = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Scene', meta: { label: 'scene' } });
    assert.equal(findNode(doc.tree.manuscript, doc.id).label, 'scene');
    let meta = await ipc.ok('doc_set_meta', { id: doc.id, patch: { label: null, status: 'draft', target: 500 } });
    assert.equal(meta.label, null);
    assert.equal(meta.status, 'draft');
    assert.equal(meta.target, 500);
    meta = await ipc.ok('doc_set_meta', { id: doc.id, patch: {} });
    assert.equal(meta.status, 'draft');
    for (const target of [-1, 1.5]) {
      assert.match(await ipc.err('doc_set_meta', { id: doc.id, patch: { target } }), /^invalid args `patch` for command `doc_set_meta`: /);
    }
    assert.equal((await ipc.err('node_create', { parent: root, kind: 'doc', title: '   ' })).kind, 'invalid');
    assert.equal((await ipc.err('node_create', { parent: root, kind: 'folder', title: 'F', template: 'builtin:character' })).kind, 'invalid');
    assert.match(await ipc.err('node_create', { parent: root, kind: 'Doc', title: 'x' }), /^invalid args `kind` for command `node_create`: /);
    assert.equal((await ipc.err('doc_read', { id: 'zzzzzzzz' })).kind, 'not_found');
    assert.equal((await ipc.err('doc_read', { id: root })).kind, 'invalid');

    const a = await ipc.ok('recovery_save', { id: doc.id, title: 'Scene', body: 'unsaved' });
    const b = await ipc.ok('recovery_save', { id: doc.id, title: 'Scene', body: 'unsaved' });
    assert.notEqual(a, b);
    assert.equal(fs.readFileSync(path.join(book, a), 'utf8'), 'unsaved');
    assert.equal(fs.readFileSync(path.join(book, b), 'utf8'), 'unsaved');

    const info = await ipc.ok('targets_set', { targets: { project: 80000, session: 1000, unit: 'words' } });
    assert.deepEqual(info.targets, { project: 80000, session: 1000, unit: 'words' });
    assert.match(fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8'), /80000/);
    const yaml = fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');
    assert.equal((await ipc.err('targets_set', { targets: { project: 0, unit: 'words' } })).kind, 'invalid');
    assert.equal(fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8'), yaml);
    assert.match(await ipc.err('targets_set', { targets: { project: 1 } }), /^invalid args `targets`/);
    const session = await ipc.ok('session_status', { mode: 'midnight' });
    assert.equal(session.mode, 'midnight');
    assert.equal((await ipc.ok('stats_series', { days: 366 })).days.length, 366);
    assert.equal((await ipc.err('stats_series', { days: 367 })).kind, 'invalid');
    assert.match(await ipc.err('stats_series', { days: -1 }), /^invalid args `days`/);
    assert.equal(await ipc.close(), 0);
  });

  test('a change on disk reaches the interface as an event', async () => {
    const { ipc, book, root } = await newBook();
    const doc = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Outside' });
    const rel = findNode(doc.tree.manuscript, doc.id).path;
    const file = path.join(book, rel);
    fs.writeFileSync(file, fs.readFileSync(file, 'utf8') + 'Written elsewhere.\n');
    const e = await ipc.waitEvent('zazuv://external-change', 20000);
    assert.equal(e.payload.kind, 'doc_modified');
    assert.equal(e.payload.id, doc.id);
    assert.equal((await ipc.ok('doc_read', { id: doc.id })).hash, e.payload.hash);
    assert.equal(await ipc.close(), 0);
  });

  // Two programs on one project (the desktop program and a script, or two
  // scripts) that read and then write from the same base at the same moment:
  // one write goes through, the other meets a conflict with its text saved
  // aside; a metadata edit at the same moment as a body write keeps both;
  // of two board saves from one revision one is refused.
  test('two programs writing one project from one base', async () => {
    const { ipc: a, book, root } = await newBook();
    const made = await a.ok('node_create', { parent: root, kind: 'doc', title: 'Shared' });
    const doc = made.id;
    const file = path.join(book, findNode(made.tree.manuscript, doc).path);
    const b = Ipc.start({ home: scratch('zazuv-ipc-home-') });
    await b.ok('project_open', { path: book });
    for (let round = 0; round < 30; round++) {
      const [ra, rb] = await Promise.all([a.ok('doc_read', { id: doc }), b.ok('doc_read', { id: doc })]);
      assert.equal(ra.hash, rb.hash);
      const bodies = [`From a, round ${round}.\n`, `From b, round ${round}.\n`];
      const replies = await Promise.all([
        a.ok('doc_write', { id: doc, body: bodies[0], baseHash: ra.hash }),
        b.ok('doc_write', { id: doc, body: bodies[1], baseHash: rb.hash }),
      ]);
      assert.deepEqual(replies.map((r) => r.kind).sort(), ['conflict', 'written'], `round ${round}`);
      const won = replies.findIndex((r) => r.kind === 'written');
      const lost = 1 - won;
      assert.equal(bodyOf(file), bodies[won]);
      assert.equal(replies[lost].theirs_hash, replies[won].hash);
      assert.equal(bodyOf(path.join(book, replies[lost].saved_to)), bodies[lost]);
    }

    for (let round = 0; round < 15; round++) {
      const read = await b.ok('doc_read', { id: doc });
      const body = `Body of round ${round}.\n`;
      const [, wrote] = await Promise.all([
        a.ok('doc_set_meta', { id: doc, patch: { label: `l${round}` } }),
        b.ok('doc_write', { id: doc, body, baseHash: read.hash }),
      ]);
      assert.equal(wrote.kind, 'written');
      const text = fs.readFileSync(file, 'utf8');
      assert.match(text, new RegExp(`^label: l${round}$`, 'm'));
      assert.equal(bodyOf(file), body);
    }

    const board = await a.ok('board_create', { name: 'Plot' });
    let rev = board.info.rev;
    for (let round = 0; round < 15; round++) {
      const card = (who) => [{ id: `${who}${round}`, type: 'text', text: who, x: 0, y: 0, width: 200, height: 60 }];
      const saves = await Promise.all([
        a.call('board_save', { id: 'Plot', nodes: card('a'), edges: [], expectedRev: rev }),
        b.call('board_save', { id: 'Plot', nodes: card('b'), edges: [], expectedRev: rev }),
      ]);
      const done = saves.filter((s) => 'ok' in s);
      assert.equal(done.length, 1, JSON.stringify(saves));
      assert.equal(saves.find((s) => 'err' in s).err.kind, 'conflict');
      rev = done[0].ok.info.rev;
      assert.equal((await b.ok('board_read', { id: 'Plot' })).info.rev, rev);
    }
    assert.equal(await a.close(), 0);
    assert.equal(await b.close(), 0);
  });
});
