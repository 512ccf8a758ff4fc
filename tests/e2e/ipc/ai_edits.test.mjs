// The AI edit commands through zazuv-ipc: suggestions placed as marks, read
// back with doc_read, resolved, committed (read back by git) and unmarked.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { Ipc, scratch, addDoc } from './ipc.mjs';

const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8', env: gitEnv });
}

async function newBook() {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const made = await ipc.ok('project_create', { path: book, title: 'The Book' });
  return { ipc, book, root: made.tree.manuscript.id };
}

describe('AI edit commands', () => {
  test('place, read back, resolve and commit', async () => {
    const { ipc, book, root } = await newBook();
    const id = await addDoc(ipc, root, 'One', 'The old mill stood by the river.\n');
    await ipc.ok('history_checkpoint', { reason: 'manual' });
    const read = await ipc.ok('doc_read', { id });

    const placed = await ipc.ok('ai_place', {
      doc: id,
      baseHash: read.hash,
      title: 'Suggestions',
      items: [
        { kind: 'edit', old: 'old mill', new: 'mill', why: 'Shorter' },
        { kind: 'note', anchor: 'river', text: 'Which river?' },
        { kind: 'note', text: 'An ending?', at: null },
        { kind: 'edit', old: 'castle', new: 'keep', why: 'x' },
      ],
    });
    assert.deepEqual(Object.keys(placed), ['change', 'version', 'items']);
    assert.deepEqual(placed.items, [
      { index: 0, outcome: 'placed' },
      { index: 1, outcome: 'placed' },
      { index: 2, outcome: 'placed' },
      { index: 3, outcome: 'stale' },
    ]);
    const marked =
      'The {~~old mill~>mill~~}{>>@ai: Shorter<<} stood by the {==river==}{>>@ai: Which river?<<}.{>>@ai: An ending?<<}\n';
    const after = await ipc.ok('doc_read', { id });
    assert.equal(after.body, marked);
    assert.equal(placed.change.hash, after.hash);
    assert.equal(placed.version.kind, 'apply');
    assert.equal(placed.version.origin, 'ai');
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Apply: Suggestions\n');
    assert.match(git(book, 'log', '-1', '--format=%B'), /^Zazuv-Origin: ai$/m);

    // The same hash again: the document has changed since.
    const conflict = await ipc.err('ai_place', { doc: id, baseHash: read.hash, title: 't', items: [] });
    assert.deepEqual(conflict, { kind: 'conflict', message: `changed on disk since it was read: ${id}` });

    const rejected = await ipc.ok('ai_resolve', {
      doc: id, baseHash: after.hash, body: 'The old mill stood by the river.\n', accepted: false, title: 'No',
    });
    assert.equal(rejected.version, null);
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Apply: Suggestions\n');
    const resolved = await ipc.ok('ai_resolve', {
      doc: id, baseHash: rejected.change.hash, body: 'The mill stood by the river.\n', accepted: true, title: 'Took it',
    });
    assert.equal((await ipc.ok('doc_read', { id })).body, 'The mill stood by the river.\n');
    assert.equal(resolved.version.title, 'Took it');
    assert.equal(git(book, 'log', '-2', '--format=%s'), 'Apply: Took it\nCheckpoint (before_apply)\n');

    // Nothing changed since the last version: nothing to record.
    assert.equal(await ipc.ok('ai_commit', { title: 'Again' }), null);
    await ipc.ok('doc_write', { id, body: 'The mill stood.\n', baseHash: resolved.change.hash });
    const committed = await ipc.ok('ai_commit', { title: '  Done with AI  ' });
    assert.equal(committed.kind, 'apply');
    assert.equal(committed.title, 'Done with AI');
    assert.equal(git(book, 'log', '-1', '--format=%H %s'), `${committed.id} Apply: Done with AI\n`);
    assert.equal(await ipc.close(), 0);
  });

  test('unmark strips AI comments under a folder once, and nothing else', async () => {
    const { ipc, book, root } = await newBook();
    const folder = await ipc.ok('node_create', { parent: root, kind: 'folder', title: 'Part' });
    const inner = await addDoc(ipc, folder.id, 'In', 'a {==red==}{>>@ai: why<<} b {~~x~>y~~}{>>@ai: z<<}\n');
    const mine = await addDoc(ipc, root, 'Mine', 'keep {==this==}{>>my note<<}\n');

    assert.deepEqual(await ipc.ok('ai_unmark', { ids: [mine], title: 't' }), { changes: [], removed: 0, version: null });
    assert.deepEqual(await ipc.err('ai_unmark', { ids: [mine, 'nothere1'], title: 't' }),
      { kind: 'not_found', message: 'not found: nothere1' });

    const done = await ipc.ok('ai_unmark', { ids: [folder.id, inner, mine], title: 'Clean' });
    assert.equal(done.removed, 2);
    assert.deepEqual(done.changes.map((c) => c.id), [inner]);
    assert.equal((await ipc.ok('doc_read', { id: inner })).body, 'a red b {~~x~>y~~}\n');
    assert.equal((await ipc.ok('doc_read', { id: mine })).body, 'keep {==this==}{>>my note<<}\n');
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Apply: Clean\n');
    assert.equal(await ipc.close(), 0);
  });

  test('argument errors and no project', async () => {
    const ipc = Ipc.start({ home: scratch() });
    assert.deepEqual(await ipc.err('ai_commit', { title: 't' }), { kind: 'no_project', message: 'no project is open' });
    assert.deepEqual(await ipc.err('ai_unmark', { ids: [], title: 't' }), { kind: 'no_project', message: 'no project is open' });
    assert.match(await ipc.err('ai_place', { doc: 'a', baseHash: 'b', title: 't', items: [{ kind: 'move' }] }),
      /^invalid args `items` for command `ai_place`: unknown variant `move`/);
    assert.match(await ipc.err('ai_place', { doc: 'a', baseHash: 'b', title: 't', items: [{ kind: 'edit', old: 'x', new: 'y' }] }),
      /^invalid args `items` for command `ai_place`: missing field `why`/);
    assert.match(await ipc.err('ai_resolve', { doc: 'a', baseHash: 'b', body: 'c', title: 't' }),
      /^invalid args `accepted` for command `ai_resolve`/);
    assert.equal(await ipc.close(), 0);
  });
});
