// The codex commands through zazuv-ipc: creating an entry with its exact
// front matter, its mentions in the manuscript, changing it in place, and
// the refusals that leave the folder as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

test('codex entries are created, found in the manuscript and changed', async () => {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  await ipc.ok('project_create', { path: book, title: 'Book' });
  await ipc.ok('project_close');
  fs.writeFileSync(
    path.join(book, 'manuscript', 'Pier.md'),
    '---\nid: pier0001\ntitle: Pier\n---\nAnna met Rob at the pier. Anna waved.\n',
  );
  await ipc.ok('project_open', { path: book });
  assert.deepEqual(await ipc.ok('codex_list'), []);
  assert.deepEqual(await ipc.ok('codex_patterns'), []);

  const made = await ipc.call('codex_create', {
    kind: 'character',
    title: 'Anna',
    aliases: [{ text: 'Annie', case: 'sensitive', disabled: false }],
    template: '',
  });
  assert.ok('ok' in made, JSON.stringify(made.err));
  const id = made.ok.id;
  assert.equal(made.ok.entries.length, 1);
  assert.deepEqual(made.ok.entries[0], {
    id,
    kind: 'character',
    title: 'Anna',
    aliases: [{ text: 'Annie', case: 'sensitive', disabled: false }],
    summary: null,
    tint: null,
    meta: {},
    path: 'codex/characters/Anna.md',
    link: true,
    family: [],
    name: null,
  });
  const file = path.join(book, 'codex', 'characters', 'Anna.md');
  assert.equal(
    fs.readFileSync(file, 'utf8'),
    `---\nid: ${id}\ntitle: Anna\nkind: character\naliases: [{ text: Annie, case: sensitive }]\n---\n`,
  );
  const updated = made.events.filter((e) => e.event === 'zazuv://mentions-updated');
  assert.deepEqual(updated.map((e) => e.payload), [{ entries: [id] }]);

  assert.deepEqual(await ipc.ok('mentions', { entryId: id }), [
    { doc: 'pier0001', title: 'Pier', path: 'manuscript/Pier.md', count: 2, first_start: 0, first_end: 4 },
  ]);
  const patterns = await ipc.ok('codex_patterns');
  assert.deepEqual(
    patterns.map((p) => [p.entry_id, p.text, p.case]).sort(),
    [[id, 'Anna', 'auto'], [id, 'Annie', 'sensitive']],
  );

  const set = await ipc.ok('codex_set', { id, patch: { tint: 'fuji', link: false, summary: '  A pilot  ' } });
  assert.equal(set.tint, 'fuji');
  assert.equal(set.link, false);
  assert.equal(set.summary, 'A pilot');
  assert.equal(
    fs.readFileSync(file, 'utf8'),
    `---\nid: ${id}\ntitle: Anna\nkind: character\naliases: [{ text: Annie, case: sensitive }]\n` +
      'summary: A pilot\ntint: fuji\nlink: false\n---\n',
  );
  // Not linked: the name is no longer found.
  assert.deepEqual(await ipc.ok('mentions', { entryId: id }), []);

  const before = fs.readFileSync(file, 'utf8');
  assert.match(await ipc.err('codex_create', { kind: 'Character', title: 'X', aliases: [] }), /^invalid args `kind` for command `codex_create`: /);
  assert.match(await ipc.err('codex_create', { kind: 'character', title: 'X' }), /^invalid args `aliases` for command `codex_create`: /);
  assert.deepEqual(await ipc.err('codex_create', { kind: 'custom', customKind: 'ships', title: 'Gull', aliases: [] }), {
    kind: 'invalid',
    message: 'invalid request: kind_unknown: no Codex kind `ships`',
  });
  assert.deepEqual(await ipc.err('codex_create', { kind: 'place', title: '  ', aliases: [], customKind: null, template: null }), {
    kind: 'invalid',
    message: 'invalid request: the title is empty',
  });
  assert.deepEqual(await ipc.err('codex_set', { id, patch: { custom_kind: 'ships' } }), {
    kind: 'invalid',
    message: 'invalid request: kind_unknown: `custom_kind` without `kind`',
  });
  assert.equal((await ipc.err('mentions', { entryId: 'nobody' })).kind, 'not_found');
  assert.equal(fs.readFileSync(file, 'utf8'), before);
  assert.equal((await ipc.ok('codex_list')).length, 1);
  assert.equal(await ipc.close(), 0);
});
