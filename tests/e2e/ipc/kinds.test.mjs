// Custom codex kinds through zazuv-ipc: created into zazuv.yaml, renamed and
// recoloured, and deleted with their entries moved or refused while entries
// remain, with the exact refusal texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

test('custom kinds are created, changed and deleted', async () => {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  await ipc.ok('project_create', { path: book, title: 'Book' });
  const yaml = () => fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');

  const made = await ipc.ok('codex_kind_create', { name: '  Ünïcode   Guild ', color: 'fuji' });
  assert.equal(made.id, 'unicode-guild');
  assert.deepEqual(made.project.codex_kinds, [{ id: 'unicode-guild', name: 'Ünïcode Guild', color: 'fuji', listed: true }]);
  assert.match(yaml(), /codex_kinds:/);
  assert.match(yaml(), /unicode-guild/);
  assert.equal(fs.existsSync(path.join(book, 'codex', 'custom', 'unicode-guild')), false);
  const second = await ipc.ok('codex_kind_create', { name: 'Scene', color: 'ai' });
  assert.equal(second.id, 'scene-2');

  for (const [name, message] of [
    ['\u200b\t', 'kind_name_blank'],
    ['x'.repeat(41), 'kind_name_long'],
    ['TOKOH', 'kind_name_taken'],
    ['ünïcode guild', 'kind_name_taken'],
  ]) {
    assert.deepEqual(await ipc.err('codex_kind_create', { name, color: 'ai' }), { kind: 'invalid', message: `invalid request: ${message}` });
  }
  assert.match(await ipc.err('codex_kind_create', { name: 'Ships', color: 'blue' }), /^invalid args `color` for command `codex_kind_create`: /);

  const renamed = await ipc.ok('codex_kind_set', { id: 'unicode-guild', patch: { name: 'ÜNÏCODE GUILD', color: 'shu' } });
  assert.deepEqual(renamed.codex_kinds[0], { id: 'unicode-guild', name: 'ÜNÏCODE GUILD', color: 'shu', listed: true });
  for (const id of ['character', 'scene', 'lpt1']) {
    for (const command of ['codex_kind_set', 'codex_kind_delete']) {
      const args = command === 'codex_kind_set' ? { id, patch: {} } : { id };
      assert.deepEqual(await ipc.err(command, args), { kind: 'invalid', message: `invalid request: kind_builtin: ${id} is a built-in kind` });
    }
  }
  const missing = await ipc.err('codex_kind_set', { id: 'ships', patch: {} });
  assert.equal(missing.kind, 'not_found');
  assert.match(missing.message, /Codex kind ships/);

  // Two live entries and one trashed.
  const guild = { kind: 'custom', customKind: 'unicode-guild', aliases: [], template: '' };
  const a = await ipc.ok('codex_create', { ...guild, title: 'Alma' });
  await ipc.ok('codex_create', { ...guild, title: 'Bors' });
  const c = await ipc.ok('codex_create', { ...guild, title: 'Cato' });
  await ipc.ok('node_trash', { id: c.id });
  assert.deepEqual(await ipc.err('codex_kind_delete', { id: 'unicode-guild' }), {
    kind: 'invalid',
    message: 'invalid request: kind_not_empty: 2 entries, 1 in the trash',
  });
  assert.deepEqual(await ipc.err('codex_kind_delete', { id: 'unicode-guild', moveTo: null }), {
    kind: 'invalid',
    message: 'invalid request: kind_not_empty: 2 entries, 1 in the trash',
  });
  assert.deepEqual(await ipc.err('codex_kind_delete', { id: 'unicode-guild', moveTo: { kind: 'custom', custom_kind: 'unicode-guild' } }), {
    kind: 'invalid',
    message: "invalid request: kind_unknown: can't move a kind's entries to itself",
  });
  assert.equal(fs.readdirSync(path.join(book, 'codex', 'custom', 'unicode-guild')).length, 2);

  const call = await ipc.call('codex_kind_delete', { id: 'unicode-guild', moveTo: { kind: 'place' } });
  assert.ok('ok' in call, JSON.stringify(call.err));
  assert.deepEqual(call.ok.codex_kinds.map((k) => k.id), ['scene-2']);
  assert.ok(call.events.some((e) => e.event === 'zazuv://codex-changed'));
  assert.deepEqual(fs.readdirSync(path.join(book, 'codex', 'places')).sort(), ['Alma.md', 'Bors.md']);
  assert.equal(fs.existsSync(path.join(book, 'codex', 'custom', 'unicode-guild')), false);
  assert.doesNotMatch(yaml(), /unicode-guild/);
  const list = await ipc.ok('codex_list');
  assert.equal(list.find((e) => e.id === a.id).kind, 'place');
  await ipc.ok('node_restore', { id: c.id });
  assert.equal((await ipc.ok('codex_list')).find((e) => e.id === c.id).kind, 'place');

  // An empty kind goes with its folder when only desktop files are left.
  fs.mkdirSync(path.join(book, 'codex', 'custom', 'scene-2'), { recursive: true });
  fs.writeFileSync(path.join(book, 'codex', 'custom', 'scene-2', 'Thumbs.db'), '');
  const empty = await ipc.ok('codex_kind_delete', { id: 'scene-2' });
  assert.deepEqual(empty.codex_kinds, []);
  assert.equal(fs.existsSync(path.join(book, 'codex', 'custom', 'scene-2')), false);
  assert.equal(await ipc.close(), 0);
});
