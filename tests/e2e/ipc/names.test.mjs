// The name generator, the names shortlist and family suggestions through
// zazuv-ipc: no project needed for drawing, the exact refusals, seeded
// draws that repeat, and the shortlist file on disk.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const filter = (extra = {}) => ({ cultures: [], gender: 'any', commonness: 'any', count: 10, mix: false, ...extra });

describe('names', () => {
  test('info and generate answer without a project', async () => {
    const ipc = Ipc.start();
    const info = await ipc.ok('names_info');
    assert.equal(info.version, 1);
    assert.deepEqual(
      info.cultures.map((c) => c.code),
      ['ar', 'en', 'es', 'id', 'ja', 'jv', 'ko', 'su', 'zh'],
    );
    assert.deepEqual(Object.keys(info.cultures[0]), ['code', 'name', 'order', 'families', 'given', 'family', 'single', 'macrons']);
    for (const s of info.sources) assert.deepEqual(Object.keys(s), ['id', 'title', 'url', 'licence', 'cultures']);

    const a = await ipc.ok('names_generate', { filter: filter({ seed: 5, count: 100 }) });
    const b = await ipc.ok('names_generate', { filter: filter({ seed: 5, count: 100 }) });
    assert.equal(a.length, 100);
    assert.deepEqual(a, b);
    assert.equal(new Set(a.map((n) => n.display)).size, 100);
    assert.deepEqual(Object.keys(a[0]), ['display', 'culture', 'order', 'gender', 'parts']);
    assert.deepEqual(Object.keys(a[0].parts[0]), ['kind', 'text', 'native', 'culture']);

    const ja = await ipc.ok('names_generate', { filter: filter({ cultures: ['ja'], seed: 1 }) });
    for (const n of ja) {
      assert.equal(n.order, 'family-given');
      assert.equal(n.parts[0].kind, 'family');
      assert.equal(n.display, `${n.parts[0].text} ${n.parts[1].text}`);
    }
    const unseeded1 = await ipc.ok('names_generate', { filter: filter({ count: 20 }) });
    const unseeded2 = await ipc.ok('names_generate', { filter: filter({ count: 20, seed: null }) });
    assert.notDeepEqual(unseeded1, unseeded2);
    assert.equal((await ipc.ok('names_generate', { filter: filter({ count: 1 }) })).length, 1);
    assert.equal(await ipc.close(), 0);
  });

  test('refusals are exact and come before any draw', async () => {
    const ipc = Ipc.start();
    for (const count of [0, 101]) {
      assert.deepEqual(await ipc.err('names_generate', { filter: filter({ count, cultures: ['xx'] }) }), {
        kind: 'invalid',
        message: `invalid request: count ${count} is not 1\u2013100`,
      });
    }
    assert.deepEqual(await ipc.err('names_generate', { filter: filter({ cultures: ['en', 'xx'] }) }), {
      kind: 'invalid',
      message: 'invalid request: unknown culture xx',
    });
    assert.match(await ipc.err('names_generate', { filter: { cultures: [], gender: 'any', commonness: 'any', count: 3 } }),
      /^invalid args `filter` for command `names_generate`: .*mix/);
    assert.match(await ipc.err('names_generate', { filter: filter({ gender: 'male' }) }), /unknown variant `male`/);
    assert.deepEqual(await ipc.err('names_shortlist', {}), { kind: 'no_project', message: 'no project is open' });
    assert.equal(await ipc.close(), 0);
  });

  test('the shortlist lives in the project and keeps the writer\'s comments', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = path.join(work, 'book');
    await ipc.ok('project_create', { path: book, title: 'Book' });
    assert.deepEqual(await ipc.ok('names_shortlist', {}), []);
    const [one, two] = await ipc.ok('names_generate', { filter: filter({ cultures: ['en'], count: 2, seed: 3 }) });
    assert.deepEqual(await ipc.ok('names_shortlist_toggle', { name: one, on: true }), [one]);
    const file = path.join(book, '.zazuv', 'names-shortlist.yaml');
    fs.writeFileSync(file, '# kept names\n' + fs.readFileSync(file, 'utf8'));
    assert.deepEqual(await ipc.ok('names_shortlist_toggle', { name: two, on: true }), [one, two]);
    const before = fs.readFileSync(file, 'utf8');
    assert.deepEqual(await ipc.ok('names_shortlist_toggle', { name: two, on: true }), [one, two]);
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    assert.deepEqual(await ipc.ok('names_shortlist_set', { names: [two, two] }), [two, two]);
    assert.deepEqual(await ipc.ok('names_shortlist', {}), [two]);
    assert.ok(fs.readFileSync(file, 'utf8').startsWith('# kept names\n- { display: '));
    assert.deepEqual(await ipc.ok('names_shortlist_set', { names: [] }), []);
    assert.equal(fs.readFileSync(file, 'utf8'), '# kept names\n');
    assert.match(await ipc.err('names_shortlist_toggle', { name: one, on: null }), /^invalid args `on` for command `names_shortlist_toggle`/);
    assert.match(await ipc.err('names_shortlist_set', { names: null }), /^invalid args `names` for command `names_shortlist_set`/);
    assert.equal(await ipc.close(), 0);
  });
});

describe('family suggestions', () => {
  const rules = { keep_surname: false, generation: 'off', reading: false, birth_order: false, nasab: 'off', line: 'none' };
  const tanaka = {
    display: 'Tanaka Hiroshi', culture: 'ja', order: 'family-given', gender: 'm',
    parts: [
      { kind: 'family', text: 'Tanaka', native: '田中', culture: 'ja' },
      { kind: 'given', text: 'Hiroshi', native: 'ひろし', culture: 'ja' },
    ],
  };

  test('a sibling keeps the family name and comes first in Japanese order', async () => {
    const ipc = Ipc.start();
    const request = { person: tanaka, members: [], role: 'sibling', culture: '', gender: 'any', rules, count: 5, seed: 9 };
    const s = await ipc.ok('family_suggest', { request });
    assert.deepEqual(Object.keys(s), ['names', 'derived', 'notes']);
    assert.ok(s.names.length > 0);
    for (const n of s.names) {
      assert.equal(n.parts[0].text, 'Tanaka');
      assert.equal(n.order, 'family-given');
      assert.notEqual(n.parts[1].text, 'Hiroshi');
    }
    assert.deepEqual(s.derived, ['family']);
    assert.deepEqual(s.notes, []);
    assert.deepEqual(await ipc.ok('family_suggest', { request }), s);
    assert.deepEqual(await ipc.err('family_suggest', { request: { ...request, count: 21 } }), {
      kind: 'invalid', message: 'invalid request: count 21 is not 1\u201320',
    });
    assert.deepEqual(await ipc.err('family_suggest', { request: { ...request, role: 'grandparent' } }), {
      kind: 'invalid', message: 'invalid request: a grandparent needs a side',
    });
    assert.match(await ipc.err('family_suggest', { request: { ...request, role: 'parent' } }),
      /unknown variant `parent`, expected one of `father`, `mother`, `sibling`, `spouse`, `child`, `grandparent`/);
    assert.equal(await ipc.close(), 0);
  });
});
