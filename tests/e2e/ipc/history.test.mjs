// The history commands through zazuv-ipc, with the repository they write
// read back by the git command line.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, bodyOf, scratch, addDoc } from './ipc.mjs';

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

async function write(ipc, id, body) {
  const read = await ipc.ok('doc_read', { id });
  await ipc.ok('doc_write', { id, body, baseHash: read.hash });
}

describe('history commands', () => {
  test('status, checkpoints, snapshots and the repository git reads', async () => {
    const { ipc, book, root } = await newBook();
    const status = await ipc.ok('history_status');
    assert.equal(status.enabled, true);
    assert.equal(status.location, 'project');
    assert.equal(status.git_dir, path.join(book, '.git'));
    assert.equal(status.last, null);
    assert.equal(git(book, 'symbolic-ref', 'HEAD'), 'refs/heads/main\n');

    const id = await addDoc(ipc, root, 'One', 'Three small words.\n');
    const first = await ipc.call('history_checkpoint', { reason: 'manual' });
    const v = first.ok;
    assert.equal(v.kind, 'checkpoint');
    assert.equal(v.reason, 'manual');
    assert.equal(v.counts.words, 3);
    assert.deepEqual(Object.keys(v), ['id', 'kind', 'reason', 'title', 'at', 'counts', 'delta', 'files', 'device', 'absent', 'origin']);
    const committed = first.events.find((e) => e.event === 'zazuv://committed');
    assert.ok(committed, 'the commit raised zazuv://committed');
    assert.equal(committed.payload.version.id, v.id);
    assert.ok(committed.payload.docs.includes(id));
    assert.equal(await ipc.ok('history_checkpoint', { reason: 'manual' }), null, 'nothing changed: null');
    assert.match(await ipc.err('history_checkpoint', { reason: 'Manual' }), /^invalid args `reason` for command `history_checkpoint`: unknown variant `Manual`/);
    assert.match(await ipc.err('history_checkpoint', { reason: 7 }), /^invalid args `reason`/);

    const msg = git(book, 'log', '-1', '--format=%B');
    assert.match(msg, /^Checkpoint \(manual\)\n\nZazuv-Kind: checkpoint\nZazuv-Reason: manual\nZazuv-Device: [^\n]+\nZazuv-Words: 3\nZazuv-Chars: \d+\n/);
    const trailers = execFileSync('git', ['interpret-trailers', '--parse'], { input: msg, encoding: 'utf8' });
    assert.match(trailers, /^Zazuv-Kind: checkpoint$/m);

    await write(ipc, id, 'Three small words, and more.\n');
    const snap = await ipc.ok('history_snapshot', { title: ' First draft ' });
    assert.equal(snap.kind, 'snapshot');
    assert.equal(snap.title, 'First draft');
    const tags = git(book, 'tag', '-l', 'snap/*').trim().split('\n');
    assert.equal(tags.length, 1);
    assert.match(tags[0], /^snap\/\d{4}-\d\d-\d\d-\d{4}$/);
    assert.equal(git(book, 'cat-file', '-t', tags[0]), 'tag\n');
    assert.equal(git(book, 'log', '--format=%s').trim().split('\n').join('|'), 'Snapshot: First draft|Checkpoint (manual)');
    git(book, 'fsck', '--full');
    assert.equal(git(book, 'rev-list', '--min-parents=2', 'HEAD'), '');
    assert.equal(fs.readFileSync(path.join(book, '.git/info/attributes'), 'utf8'), '* -text\n');

    const list = await ipc.ok('history_list', {});
    assert.deepEqual(list.map((x) => x.kind), ['snapshot', 'checkpoint']);
    const docList = await ipc.ok('history_list', { id });
    assert.equal(docList.length, 2);
    assert.deepEqual(await ipc.err('history_list', { id: root }), { kind: 'invalid', message: `invalid request: ${root} is a folder` });

    const changes = await ipc.ok('history_changes', { version: v.id });
    assert.deepEqual(changes.map((c) => c.id), [id]);
    assert.deepEqual(Object.keys(changes[0]), ['id', 'title', 'path', 'then', 'now']);
    const diff = await ipc.ok('history_compare', { id, from: v.id, granularity: 'word' });
    assert.ok(diff.inserted.words > 0);
    assert.deepEqual(await ipc.err('history_changes', { version: v.id.slice(0, 39) }), { kind: 'not_found', message: 'not found: that version' });
    assert.deepEqual(await ipc.err('history_compare', { id, from: 'f'.repeat(40), granularity: 'char' }), { kind: 'not_found', message: 'not found: that version' });
    assert.equal(await ipc.close(), 0);
  });

  test('restore of the whole project and of one document', async () => {
    const { ipc, book, root } = await newBook();
    const id = await addDoc(ipc, root, 'One', 'first text\n');
    const v1 = await ipc.ok('history_checkpoint', { reason: 'manual' });
    await write(ipc, id, 'second text\n');
    const later = await addDoc(ipc, root, 'Later', 'added later\n');
    const tree = await ipc.ok('binder_tree');
    const laterPath = tree.manuscript.children.find((n) => n.id === later).path;

    const r = await ipc.ok('history_restore', { version: v1.id });
    assert.equal(r.checkpoint.reason, 'before_restore');
    assert.equal(r.version.kind, 'restore');
    assert.ok(r.changed.some((c) => c.id === id));
    assert.equal(r.tree.manuscript.children.some((n) => n.id === later), false);
    assert.equal(fs.existsSync(path.join(book, laterPath)), false);
    const onePath = r.tree.manuscript.children.find((n) => n.id === id).path;
    assert.equal(bodyOf(path.join(book, onePath)), 'first text\n');
    assert.equal(git(book, 'log', '-3', '--format=%s').trim(), 'Restore\nCheckpoint (before_restore)\nCheckpoint (manual)');

    await write(ipc, id, 'third text\n');
    const one = await ipc.ok('history_restore', { id, version: v1.id });
    assert.equal(one.changed.length, 1);
    assert.equal(bodyOf(path.join(book, onePath)), 'first text\n');
    assert.deepEqual(await ipc.err('history_restore', { version: 'HEAD' }), { kind: 'not_found', message: 'not found: that version' });
    assert.match(await ipc.err('history_restore', { id }), /^invalid args `version` for command `history_restore`/);
    assert.equal(await ipc.close(), 0);
  });

  test('emptying the trash keeps a pipe in a trashed folder aside without reading it', async () => {
    const { ipc, book, root } = await newBook();
    const folder = await ipc.ok('node_create', { parent: root, kind: 'folder', title: 'Loose ends' });
    await addDoc(ipc, folder.id, 'Scene', 'a scene\n');
    await ipc.ok('node_trash', { id: folder.id });
    const trashed = path.join(book, 'trash', 'Loose ends');
    const pipe = path.join(trashed, 'pipe');
    execFileSync('mkfifo', [pipe]);
    // Bytes waiting in the pipe stay there unless the program reads it.
    const fd = fs.openSync(pipe, fs.constants.O_RDWR | fs.constants.O_NONBLOCK);
    fs.writeSync(fd, 'waiting');

    const emptied = await ipc.ok('trash_empty');
    assert.equal(emptied.checkpoint.reason, 'before_delete');
    assert.deepEqual(emptied.tree.trash, []);
    assert.equal(fs.existsSync(trashed), false);
    assert.equal(emptied.kept.length, 1, JSON.stringify(emptied.kept));
    assert.match(emptied.kept[0], /^\.zazuv\/kept\/[^/]+\/Loose ends\/pipe$/);
    const kept = path.join(book, emptied.kept[0]);
    assert.ok(fs.lstatSync(kept).isFIFO(), 'the pipe itself is kept');
    const buf = Buffer.alloc(16);
    assert.equal(fs.readSync(fd, buf), 7);
    assert.equal(buf.subarray(0, 7).toString(), 'waiting');
    fs.closeSync(fd);
    assert.equal(await ipc.close(), 0);
  });

  test('trash, replace, flush and close leave their checkpoints', async () => {
    const { ipc, book, root } = await newBook();
    const keep = await addDoc(ipc, root, 'Keep', 'hello world\n');
    const gone = await addDoc(ipc, root, 'Gone', 'to be deleted\n');
    await ipc.ok('node_trash', { id: gone });
    const emptied = await ipc.ok('trash_empty');
    assert.equal(emptied.checkpoint.reason, 'before_delete');
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Checkpoint (before_delete)\n');

    const query = { text: 'world', regex: false, case: false, whole_word: false, fields: [], scope: { kind: 'manuscript' } };
    const replaced = await ipc.ok('replace_apply', { query, replacement: 'moon' });
    assert.equal(replaced.replaced, 1);
    assert.equal(git(book, 'log', '-2', '--format=%s'), 'Replace: world → moon\nCheckpoint (before_replace)\n');
    await write(ipc, keep, 'flushed text\n');
    assert.equal(await ipc.ok('project_flush'), null);
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Checkpoint (blur)\n');
    await write(ipc, keep, 'closing text\n');
    assert.equal(await ipc.ok('project_close'), null);
    assert.equal(git(book, 'log', '-1', '--format=%s'), 'Checkpoint (close)\n');
    assert.deepEqual(await ipc.err('history_status'), { kind: 'no_project', message: 'no project is open' });
    assert.equal(await ipc.close(), 0);
  });
});
