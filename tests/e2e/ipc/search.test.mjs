// Search and replace, collections and a revision round through zazuv-ipc.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, bodyOf, scratch } from './ipc.mjs';

async function bookWith(texts) {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const made = await ipc.ok('project_create', { path: book, title: 'Book' });
  const docs = [];
  for (const [title, body] of texts) {
    const d = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title });
    const read = await ipc.ok('doc_read', { id: d.id });
    assert.equal((await ipc.ok('doc_write', { id: d.id, body, baseHash: read.hash })).kind, 'written');
    const node = (await ipc.ok('binder_tree')).manuscript.children.find((c) => c.id === d.id);
    docs.push({ id: d.id, file: path.join(book, node.path) });
  }
  return { ipc, book, docs, info: made.project };
}

const query = (text, extra = {}) => ({
  text, regex: false, case: false, whole_word: false, fields: [], scope: { kind: 'manuscript' }, ...extra,
});

describe('search and replace', () => {
  test('search, preview, apply all and apply the ticked hits', async () => {
    const { ipc, docs } = await bookWith([
      ['One', 'The moon rose. The moon set.\n'],
      ['Two', 'No moon tonight.\n'],
    ]);
    const found = await ipc.ok('search', { query: query('moon') });
    assert.equal(found.total, 3);
    assert.equal(found.truncated, false);
    assert.deepEqual(found.docs.map((d) => d.id), [docs[0].id, docs[1].id]);

    const preview = await ipc.ok('replace_preview', { query: query('moon'), replacement: 'sun' });
    assert.ok(preview.docs.every((d) => d.hits.every((h) => h.replacement === 'sun')));
    assert.equal(bodyOf(docs[0].file), 'The moon rose. The moon set.\n');

    // Only the first hit of the first document is ticked; a stale hit is skipped.
    const h = found.docs[0].hits[0];
    const ticked = [
      { doc: docs[0].id, field: h.field, start: h.start, end: h.end },
      { doc: docs[1].id, field: 'body', start: 90, end: 94 },
    ];
    const some = await ipc.ok('replace_apply', { query: query('moon'), replacement: 'sun', hits: ticked });
    assert.equal(some.replaced, 1);
    assert.equal(some.skipped, 1);
    // The history takes a checkpoint before replacing and records the replace as its own version.
    assert.equal(some.checkpoint.reason, 'before_replace');
    assert.notEqual(some.version, null);
    assert.equal(bodyOf(docs[0].file), 'The sun rose. The moon set.\n');

    const none = await ipc.ok('replace_apply', { query: query('moon'), replacement: 'sun', hits: [] });
    assert.equal(none.replaced, 0);

    const all = await ipc.ok('replace_apply', { query: query('moon'), replacement: 'sun' });
    assert.equal(all.replaced, 2);
    assert.equal(bodyOf(docs[0].file), 'The sun rose. The sun set.\n');
    assert.equal(bodyOf(docs[1].file), 'No sun tonight.\n');
    assert.equal((await ipc.ok('replace_apply', { query: query('moon'), replacement: 'x' })).replaced, 0);

    assert.equal((await ipc.err('search', { query: query('(', { regex: true }) })).kind, 'invalid');
    assert.match(await ipc.err('search', { query: { text: 'x' } }), /^invalid args `query` for command `search`: /);
    assert.equal(await ipc.close(), 0);
  });
});

describe('collections and fields', () => {
  test('save, list, evaluate, preview and delete', async () => {
    const { ipc, book, docs, info: made } = await bookWith([
      ['Storm', 'Thunder and rain.\n'],
      ['Calm', 'A quiet sea.\n'],
    ]);
    assert.deepEqual(await ipc.ok('collections_list'), []);
    const manual = { id: '', name: 'Picks', kind: 'manual', color: 'ai', items: [docs[1].id, 'gonegone'], query: null };
    const saved = await ipc.ok('collection_save', { collection: manual });
    assert.equal(saved.id.length, 8);
    assert.deepEqual(saved.collections.map((c) => c.id), [saved.id]);
    assert.ok(fs.existsSync(path.join(book, 'collections.yaml')));
    assert.deepEqual(await ipc.ok('collection_eval', { id: saved.id }), [docs[1].id]);

    const smart = {
      id: '', name: 'Weather', kind: 'smart', color: 'ai', items: [],
      query: { text: 'rain', regex: false, case: false, scope: [], filters: {} },
    };
    const s2 = await ipc.ok('collection_save', { collection: smart });
    assert.deepEqual(await ipc.ok('collection_eval', { id: s2.id }), [docs[0].id]);
    const yaml = fs.readFileSync(path.join(book, 'collections.yaml'), 'utf8');
    assert.deepEqual(await ipc.ok('collection_preview', { query: { ...smart.query, text: 'sea' } }), [docs[1].id]);
    assert.equal(fs.readFileSync(path.join(book, 'collections.yaml'), 'utf8'), yaml);

    assert.equal((await ipc.err('collection_save', { collection: { ...manual, name: '  ' } })).kind, 'invalid');
    assert.equal((await ipc.err('collection_save', { collection: { ...manual, id: 'nothere1' } })).kind, 'not_found');
    assert.deepEqual((await ipc.ok('collection_delete', { id: saved.id })).map((c) => c.id), [s2.id]);
    assert.equal((await ipc.err('collection_eval', { id: saved.id })).kind, 'not_found');

    const reserved = made.fields.filter((f) => f.reserved);
    const mood = { key: 'mood', name: 'Mood', type: 'text', options: [], reserved: false };
    let info = await ipc.ok('fields_set', { fields: [...reserved, mood] });
    assert.deepEqual(info.fields.map((f) => f.key), [...reserved.map((f) => f.key), 'mood']);
    assert.match(fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8'), /mood/);
    info = await ipc.ok('fields_set', { fields: reserved });
    assert.deepEqual(info.fields.map((f) => f.key), reserved.map((f) => f.key));
    assert.match(await ipc.err('fields_set', { fields: {} }), /^invalid args `fields` for command `fields_set`: /);
    assert.equal(await ipc.close(), 0);
  });
});

describe('revision rounds', () => {
  test('start a round, mark the changes, compare, end', async () => {
    const { ipc, docs } = await bookWith([['One', 'First draft text.\n']]);
    assert.deepEqual((await ipc.ok('revision_status')).rounds, []);
    const started = await ipc.ok('revision_start');
    assert.equal(started.current, 1);
    assert.equal(started.rounds.length, 1);
    const read = await ipc.ok('doc_read', { id: docs[0].id });
    await ipc.ok('doc_write', { id: docs[0].id, body: 'First revised text.\n', baseHash: read.hash });
    const marks = await ipc.ok('revision_marks', { id: docs[0].id, body: 'First revised text.\n' });
    assert.equal(marks.id, docs[0].id);
    assert.ok(marks.marks.length > 0);
    const diff = await ipc.ok('revision_compare', { id: docs[0].id, round: 1, granularity: 'word' });
    assert.ok(diff.inserted.words > 0 && diff.deleted.words > 0);
    assert.equal((await ipc.err('revision_compare', { id: docs[0].id, round: 7, granularity: 'word' })).kind, 'not_found');
    assert.match(await ipc.err('revision_compare', { id: docs[0].id, round: 1.5, granularity: 'word' }), /^invalid args `round`/);
    const ended = await ipc.ok('revision_end');
    assert.equal(ended.checkpoint.reason, 'before_revision_end');
    assert.deepEqual(ended.status.rounds, []);
    assert.equal(await ipc.close(), 0);
  });

  test('templates: list and save', async () => {
    const { ipc, docs } = await bookWith([['Hero', 'A brave one.\n']]);
    const builtin = await ipc.ok('templates_list');
    assert.equal(builtin.length, 4);
    const saved = await ipc.ok('template_save', { from: docs[0].id, title: 'Hero Sheet' });
    assert.ok(saved.some((t) => t.title === 'Hero Sheet'));
    assert.ok(saved.length > 4);
    assert.equal(await ipc.close(), 0);
  });
});
