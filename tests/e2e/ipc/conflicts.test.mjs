// The conflict commands through zazuv-ipc: copies left by Syncthing, Dropbox
// and OneDrive are taken in when the project opens, listed, read, compared
// by words and by characters, acknowledged and resolved each way, with the
// files on disk checked after every step.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const none = { kind: 'no_project', message: 'no project is open' };
const stale = { kind: 'conflict', message: 'changed on disk since it was read: this comparison' };

function findNode(node, id) {
  if (node.id === id) return node;
  for (const child of node.children ?? []) {
    const found = findNode(child, id);
    if (found) return found;
  }
  return null;
}

// A project inside a OneDrive folder with three scenes, closed again so
// that the copies can be left beside them.
async function syncedBook() {
  const work = scratch();
  const drive = path.join(work, 'OneDrive');
  fs.mkdirSync(drive);
  const book = path.join(drive, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home'), env: { OneDrive: drive } });
  const made = await ipc.ok('project_create', { path: book, title: 'The Book' });
  const scenes = {};
  for (const [title, body] of [['Harbour', 'The boats came in at dawn.\n'], ['Market', 'Fish and bread.\n'],
    ['Storm', 'The wind rose.\n']]) {
    const node = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title, index: null });
    const read = await ipc.ok('doc_read', { id: node.id });
    await ipc.ok('doc_write', { id: node.id, body, baseHash: read.hash });
    const rel = findNode((await ipc.ok('binder_tree')).manuscript, node.id).path;
    scenes[title] = { id: node.id, rel, file: path.join(book, rel) };
  }
  assert.equal(await ipc.ok('project_close'), null);
  return { ipc, book, scenes };
}

// The copy's text: the scene's own front matter with another body.
function copyOf(file, body) {
  const text = fs.readFileSync(file, 'utf8');
  const end = text.indexOf('\n---\n') + 5;
  return text.slice(0, end) + body;
}

function leaveCopy(scene, name, body) {
  const text = copyOf(scene.file, body);
  fs.writeFileSync(path.join(path.dirname(scene.file), name), text);
  return text;
}

describe('conflict commands', () => {
  test('answer no_project without a project; a choice is refused as wrong_open', async () => {
    const ipc = Ipc.start();
    assert.deepEqual(await ipc.err('conflicts_list'), none);
    assert.deepEqual(await ipc.err('conflict_read', { id: 'x', granularity: 'word' }), none);
    const resolution = { kind: 'mine' };
    assert.deepEqual(await ipc.ok('conflict_choose', { instance: '9', id: 'x', revision: 'r', resolution }),
      { kind: 'refused', instance: '9', reason: 'wrong_open' });
    assert.equal(await ipc.close(), 0);
  });

  test('copies of every service are taken in at open, compared and resolved each way', async () => {
    const { ipc, book, scenes } = await syncedBook();
    const theirsHarbour = leaveCopy(scenes.Harbour, 'Harbour.sync-conflict-20240102-130405-ABCDEF7.md',
      'The boats came in at dusk.\n');
    const theirsMarket = leaveCopy(scenes.Market, "Market (Laptop's conflicted copy 2024-01-02).md",
      'Fish, bread and salt.\n');
    const theirsStorm = leaveCopy(scenes.Storm, 'Storm-LAPTOP7.md', 'The wind fell.\n');

    const opened = await ipc.call('project_open', { path: book });
    assert.ok('ok' in opened, JSON.stringify(opened.err));
    const arrival = await ipc.waitEvent('zazuv://conflict-arrival');
    assert.equal(arrival.payload.fresh.length, 3);
    await ipc.waitEvent('zazuv://sync-conflict');
    const stored = fs.readdirSync(path.join(book, '.zazuv/conflicts')).sort();
    for (const form of [/^Harbour\.syncthing\.\d+\.theirs\.md$/, /^Market\.dropbox\.\d+\.theirs\.md$/,
      /^Storm\.onedrive\.\d+\.theirs\.md$/]) {
      assert.ok(stored.some((n) => form.test(n)), `${form} in ${stored}`);
    }
    for (const name of ['Harbour.sync-conflict-20240102-130405-ABCDEF7.md', 'Storm-LAPTOP7.md']) {
      assert.ok(!fs.existsSync(path.join(path.dirname(scenes.Harbour.file), name)), `${name} was taken in`);
    }

    const listed = await ipc.ok('conflicts_list');
    const bySource = Object.fromEntries(listed.map((c) => [c.source, c]));
    assert.deepEqual(Object.keys(bySource).sort(), ['dropbox', 'onedrive', 'syncthing']);
    assert.equal(bySource.syncthing.doc_id, scenes.Harbour.id);
    assert.equal(bySource.dropbox.doc_id, scenes.Market.id);
    assert.equal(bySource.onedrive.doc_id, scenes.Storm.id);
    assert.equal(bySource.syncthing.notice_unread, true);
    assert.deepEqual(Object.keys(bySource.syncthing), ['id', 'path', 'doc_id', 'title', 'kind', 'source', 'found_at',
      'cause', 'notice_unread']);

    const instance = arrival.payload.list.instance;
    if (opened.ok.open) assert.equal(opened.ok.open.instance, instance);
    const list = await ipc.ok('conflicts_open', { instance });
    assert.equal(list.instance, instance);
    assert.equal(list.conflicts.length, 3);
    assert.deepEqual(await ipc.err('conflicts_open', { instance: 'an earlier load' }), none);
    assert.match(await ipc.err('conflicts_open', {}), /^invalid args `instance` for command `conflicts_open`/);

    // Harbour, by words and by characters; nothing is written by reading.
    const harbour = bySource.syncthing.id;
    const words = await ipc.ok('conflict_read', { id: harbour, granularity: 'word' });
    assert.equal(words.mine, 'The boats came in at dawn.\n');
    assert.equal(words.theirs, 'The boats came in at dusk.\n');
    assert.deepEqual(words.diff.ops.filter((o) => o.kind !== 'equal'),
      [{ kind: 'delete', text: 'dawn' }, { kind: 'insert', text: 'dusk' }]);
    const chars = await ipc.ok('conflict_read', { instance, id: harbour, granularity: 'char' });
    assert.deepEqual(chars.diff.ops.filter((o) => o.kind !== 'equal').map((o) => o.text), ['awn', 'usk']);
    assert.match(await ipc.err('conflict_read', { id: harbour, granularity: 'line' }), /^invalid args `granularity`/);
    assert.deepEqual(await ipc.err('conflict_read', { id: 'no such copy', granularity: 'word' }),
      { kind: 'not_found', message: 'not found: that conflict copy' });

    const compared = await ipc.ok('conflict_compare', { instance, id: harbour, granularity: 'word' });
    assert.deepEqual(Object.keys(compared), ['instance', 'revision', 'detail', 'folder', 'saved_refusal',
      'cleanup_pending', 'pending_finishable', 'pending_resolution']);
    assert.equal(compared.revision.length, 64);
    assert.equal((await ipc.ok('conflict_compare', { instance, id: harbour, granularity: 'word' })).revision,
      compared.revision);
    // Compared: the blind way is refused, the guarded one goes through.
    assert.deepEqual(await ipc.err('conflict_resolve', { id: harbour, resolution: { kind: 'theirs' } }), stale);
    assert.deepEqual(await ipc.err('conflict_discard',
      { instance, id: harbour, revision: compared.revision, resolution: { kind: 'theirs' } }), stale);
    const early = await ipc.ok('conflict_choose',
      { instance, id: harbour, revision: compared.revision, resolution: { kind: 'theirs' }, preparedOnly: true });
    assert.deepEqual(early, { kind: 'refused', instance, reason: 'stale' });
    const chosen = await ipc.ok('conflict_choose',
      { instance, id: harbour, revision: compared.revision, resolution: { kind: 'theirs' }, preparedOnly: null });
    assert.equal(chosen.kind, 'applied', JSON.stringify(chosen));
    assert.equal(fs.readFileSync(scenes.Harbour.file, 'utf8'), theirsHarbour);
    assert.equal(chosen.result.wrote_target, true);
    assert.equal(chosen.result.changed[0].id, scenes.Harbour.id);
    assert.equal(chosen.result.version.kind, 'resolve');
    assert.equal(chosen.list.conflicts.length, 2);
    const history = await ipc.ok('history_list', {});
    assert.equal(history[0].kind, 'resolve');

    // Market: acknowledged twice, then kept as it is; the copy is kept aside.
    const market = bySource.dropbox.id;
    const ack = await ipc.ok('conflict_acknowledge', { instance, id: market });
    assert.equal(ack.conflicts.find((c) => c.id === market).notice_unread, undefined);
    assert.deepEqual(await ipc.ok('conflict_acknowledge', { instance, id: market }), ack);
    assert.match(await ipc.err('conflict_acknowledge', { id: market }), /^invalid args `instance`/);
    const kept = await ipc.ok('conflict_resolve', { id: market, resolution: { kind: 'mine' } });
    assert.equal(kept.wrote_target, false);
    assert.equal(fs.readFileSync(scenes.Market.file, 'utf8'), copyOf(scenes.Market.file, 'Fish and bread.\n'));
    assert.equal(fs.readFileSync(path.join(book, '.zazuv/recovery', market), 'utf8'), theirsMarket);

    // Storm: merged by hand; the merge must carry its text.
    const storm = bySource.onedrive.id;
    const c = await ipc.ok('conflict_compare', { instance, id: storm, granularity: 'char' });
    assert.match(await ipc.err('conflict_choose',
      { instance, id: storm, revision: c.revision, resolution: { kind: 'merged' } }), /^invalid args `resolution`/);
    assert.match(await ipc.err('conflict_choose',
      { instance, id: storm, revision: c.revision, resolution: { kind: 'both' } }), /^invalid args `resolution`/);
    assert.deepEqual(await ipc.ok('conflict_choose',
      { instance: 'an earlier load', id: storm, revision: c.revision, resolution: { kind: 'mine' } }),
    { kind: 'refused', instance: 'an earlier load', reason: 'wrong_open' });
    const mergedText = 'The wind rose, then fell.\n';
    const done = await ipc.ok('conflict_choose',
      { instance, id: storm, revision: c.revision, resolution: { kind: 'merged', text: mergedText, extra: 1 } });
    assert.equal(done.kind, 'applied', JSON.stringify(done));
    assert.equal(fs.readFileSync(scenes.Storm.file, 'utf8'), copyOf(scenes.Storm.file, mergedText));
    assert.equal(fs.readFileSync(path.join(book, '.zazuv/recovery', storm), 'utf8'), theirsStorm);
    assert.deepEqual(done.result.conflicts, []);
    assert.deepEqual(await ipc.ok('conflicts_list'), []);
    assert.deepEqual(fs.readdirSync(path.join(book, '.zazuv/conflicts')), []);
    assert.equal(await ipc.close(), 0);
  });
});
