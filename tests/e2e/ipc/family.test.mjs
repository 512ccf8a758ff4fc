// Codex entries from generated names and whole families through zazuv-ipc:
// the entry files with their name, aliases and family links, linking and
// unlinking two characters, and the refusals that write nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const part = (kind, text, native = null, culture = 'en') => ({ kind, text, native, culture });
const person = (display, gender, parts, culture = 'en') => ({
  display,
  culture,
  order: culture === 'ja' ? 'family-given' : 'given-family',
  gender,
  parts,
});

async function openBook() {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  await ipc.ok('project_create', { path: book, title: 'Book' });
  await ipc.ok('project_close');
  fs.writeFileSync(
    path.join(book, 'manuscript', 'Dock.md'),
    '---\nid: dock0001\ntitle: Dock\n---\nMaria saw Berg and Yui at the dock.\n',
  );
  await ipc.ok('project_open', { path: book });
  return { ipc, book };
}

const characters = (book) => fs.readdirSync(path.join(book, 'codex', 'characters')).sort();
const read = (book, name) => fs.readFileSync(path.join(book, 'codex', 'characters', name), 'utf8');

test('codex_from_name makes a character with its name and other names', async () => {
  const { ipc, book } = await openBook();
  const name = person('Anna Maria Berg', 'f', [part('given', 'Anna'), part('given', 'Maria'), part('family', 'Berg')]);
  const made = await ipc.call('codex_from_name', { name });
  assert.ok('ok' in made, JSON.stringify(made.err));
  const { id, entries } = made.ok;
  assert.equal(entries.length, 1);
  assert.deepEqual(entries[0].aliases.map((a) => a.text), ['Anna', 'Maria', 'Berg']);
  assert.deepEqual(entries[0].name, { culture: 'en', given: 'Anna Maria', family: 'Berg', single: null, patronym: null, native: null });
  const text = read(book, 'Anna Maria Berg.md');
  assert.match(text, new RegExp(`^---\\nid: ${id}\\ntitle: Anna Maria Berg\\nkind: character\\naliases: \\[Anna, Maria, Berg\\]\\n` +
    'name: \\{ culture: en, given: Anna Maria, family: Berg \\}\\n'));
  // The new entry's names are found in the next reply.
  const patterns = (await ipc.ok('codex_patterns')).filter((p) => p.entry_id === id).map((p) => p.text).sort();
  assert.deepEqual(patterns, ['Anna', 'Anna Maria Berg', 'Berg', 'Maria']);
  assert.equal((await ipc.ok('mentions', { entryId: id }))[0].count, 2);

  const kanji = person('Tanaka Yui', 'f', [part('family', 'Tanaka', '田中', 'ja'), part('given', 'Yui', '結衣', 'ja')], 'ja');
  const ja = await ipc.ok('codex_from_name', { name: kanji });
  assert.deepEqual(ja.entries.find((e) => e.id === ja.id).name.native, '田中結衣');

  assert.deepEqual(await ipc.err('codex_from_name', { name: { ...name, display: '   ' } }), {
    kind: 'invalid',
    message: 'invalid request: the title is empty',
  });
  assert.match(await ipc.err('codex_from_name', {}), /^invalid args `name` for command `codex_from_name`: /);
  assert.deepEqual(characters(book), ['Anna Maria Berg.md', 'Tanaka Yui.md']);
  assert.equal(await ipc.close(), 0);
});

test('family_create makes linked entries and links an existing person', async () => {
  const { ipc, book } = await openBook();
  const jun = person('Tanaka Jun', 'm', [part('family', 'Tanaka', null, 'ja'), part('given', 'Jun', null, 'ja')], 'ja');
  const { id: junId } = await ipc.ok('codex_from_name', { name: jun });
  const junFile = 'Tanaka Jun.md';
  const members = [
    { role: 'father', side: null, name: person('Tanaka Ken', 'm', [part('family', 'Tanaka', null, 'ja'), part('given', 'Ken', null, 'ja')], 'ja') },
    { role: 'mother', side: null, name: person('Satō Emi', 'f', [part('family', 'Satō', null, 'ja'), part('given', 'Emi', null, 'ja')], 'ja') },
    { role: 'child', side: null, name: person('Tanaka Yui', 'f', [part('family', 'Tanaka', null, 'ja'), part('given', 'Yui', null, 'ja')], 'ja') },
  ];
  const made = await ipc.call('family_create', { plan: { person: { name: jun, entry: junId }, members } });
  assert.ok('ok' in made, JSON.stringify(made.err));
  const { ids, entries } = made.ok;
  assert.equal(ids.length, 4);
  assert.equal(ids[0], junId);
  const [, ken, emi, yui] = ids;
  const byId = Object.fromEntries(entries.map((e) => [e.id, e]));
  assert.deepEqual(Object.keys(byId).sort(), [...ids].sort());
  assert.deepEqual(byId[junId].family, [
    { relation: 'child', of: ken },
    { relation: 'child', of: emi },
    { relation: 'father', of: yui },
  ]);
  assert.deepEqual(byId[ken].family, [
    { relation: 'father', of: junId },
    { relation: 'spouse', of: emi },
  ]);
  assert.deepEqual(byId[yui].family, [{ relation: 'child', of: junId }]);
  // A family name two members share is no alias; one nobody else carries is.
  assert.deepEqual(byId[ken].aliases.map((a) => a.text), ['Ken']);
  assert.deepEqual(byId[emi].aliases.map((a) => a.text), ['Emi', 'Satō']);
  assert.deepEqual(characters(book), ['Satō Emi.md', 'Tanaka Jun.md', 'Tanaka Ken.md', 'Tanaka Yui.md']);
  assert.match(read(book, 'Tanaka Ken.md'), new RegExp(`\\nfamily: \\[\\{ relation: father, of: ${junId} \\}, \\{ relation: spouse, of: ${emi} \\}\\]\\n`));
  assert.match(read(book, junFile), new RegExp(`\\nfamily: \\[\\{ relation: child, of: ${ken} \\}, `));
  // Relatives are made without a template: no body, whatever the character template holds.
  for (const name of ['Tanaka Ken.md', 'Satō Emi.md', 'Tanaka Yui.md']) assert.match(read(book, name), /\n---\n$/, name);

  const before = characters(book);
  const blank = { ...members[0], name: { ...members[0].name, display: ' ' } };
  const cases = [
    [{ person: { name: jun, entry: null }, members: [] }, 'a family needs a member'],
    [{ person: { name: jun, entry: null }, members: Array(31).fill(members[2]) }, 'a family has at most 30 members'],
    [{ person: { name: jun, entry: null }, members: [members[2], blank] }, 'the title is empty'],
    [{ person: { name: jun, entry: null }, members: [members[1], members[1]] }, 'one father, mother and spouse at most'],
    [{ person: { name: jun, entry: null }, members: [{ ...members[0], role: 'grandparent' }] }, 'a grandparent needs a side'],
    [{ person: { name: jun, entry: 'dock0001' }, members }, 'dock0001 is not a character entry'],
  ];
  for (const [plan, message] of cases) {
    assert.deepEqual(await ipc.err('family_create', { plan }), { kind: 'invalid', message: `invalid request: ${message}` });
  }
  assert.equal((await ipc.err('family_create', { plan: { person: { name: jun, entry: 'nobody00' }, members } })).kind, 'not_found');
  assert.deepEqual(characters(book), before);

  // Thirty members are accepted.
  const thirty = await ipc.ok('family_create', { plan: { person: { name: jun, entry: null }, members: Array(30).fill(members[2]) } });
  assert.equal(thirty.ids.length, 31);
  assert.equal(characters(book).length, 4 + 31);
  assert.equal(await ipc.close(), 0);
});

test('codex_family_link and codex_family_unlink change both entries', async () => {
  const { ipc, book } = await openBook();
  const a = await ipc.ok('codex_from_name', { name: person('Ada Berg', 'f', [part('given', 'Ada'), part('family', 'Berg')]) });
  const b = await ipc.ok('codex_from_name', { name: person('Bo Berg', 'm', [part('given', 'Bo'), part('family', 'Berg')]) });
  const place = await ipc.ok('codex_create', { kind: 'place', title: 'Harbour', aliases: [], template: '' });

  const linked = await ipc.ok('codex_family_link', { fromId: a.id, relation: 'mother', ofId: b.id });
  assert.equal(linked.length, 3);
  assert.deepEqual(linked.find((e) => e.id === a.id).family, [{ relation: 'mother', of: b.id }]);
  assert.match(read(book, 'Ada Berg.md'), new RegExp(`\\nfamily: \\[\\{ relation: mother, of: ${b.id} \\}\\]\\n`));
  await ipc.ok('codex_family_link', { fromId: a.id, relation: 'sibling', ofId: b.id });

  assert.deepEqual(await ipc.err('codex_family_link', { fromId: a.id, relation: 'mother', ofId: a.id }), {
    kind: 'invalid',
    message: 'invalid request: a character cannot be their own relative',
  });
  assert.deepEqual(await ipc.err('codex_family_link', { fromId: a.id, relation: 'mother', ofId: place.id }), {
    kind: 'invalid',
    message: `invalid request: ${place.id} is not a character entry`,
  });
  assert.match(await ipc.err('codex_family_link', { fromId: a.id, relation: 'Mother', ofId: b.id }),
    /^invalid args `relation` for command `codex_family_link`: /);
  assert.equal((await ipc.err('codex_family_link', { fromId: a.id, relation: 'mother', ofId: 'nobody00' })).kind, 'not_found');

  const one = await ipc.ok('codex_family_unlink', { aId: a.id, bId: b.id, relation: 'sibling' });
  assert.deepEqual(one.find((e) => e.id === a.id).family, [{ relation: 'mother', of: b.id }]);
  const all = await ipc.ok('codex_family_unlink', { aId: a.id, bId: b.id, relation: null });
  assert.equal(all.length, 3);
  assert.deepEqual(all.find((e) => e.id === a.id).family, []);
  assert.doesNotMatch(read(book, 'Ada Berg.md'), /\nfamily:/);
  assert.equal(await ipc.close(), 0);
});
