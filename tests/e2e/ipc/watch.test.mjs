// Changes another program makes in the folder of the open project, through
// zazuv-ipc: each reaches the backend and comes back as its event.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

// Waits for the first event of that name after the first `from` events
// (and, with `fits`, the first whose payload fits).
async function eventAfter(ipc, from, name, fits = () => true, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const e = ipc.events.slice(from).find((x) => x.event === name && fits(x.payload));
    if (e) return e;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`no ${name} event; got ${JSON.stringify(ipc.events.slice(from).map((x) => x.event))}`);
}

// Another program's save, whole at once: written outside the project and
// moved in, so that even a slow machine never shows half a file.
const incoming = scratch('zazuv-ipc-incoming-');
let saves = 0;
function save(file, text) {
  const staged = path.join(incoming, `${saves++}`);
  fs.writeFileSync(staged, text);
  fs.renameSync(staged, file);
}

async function openBook() {
  const work = scratch();
  const book = path.join(work, 'book');
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const made = await ipc.ok('project_create', { path: book, title: 'Book' });
  const doc = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'Harbour' });
  const node = doc.tree.manuscript.children.find((c) => c.id === doc.id);
  return { ipc, book, doc: doc.id, file: path.join(book, node.path) };
}

describe('the folder watch', () => {
  test('an outside edit of a document reaches the store and the interface', async () => {
    const { ipc, doc, file } = await openBook();
    const from = ipc.events.length;
    const text = fs.readFileSync(file, 'utf8');
    save(file, `${text}The ferry came in late.\n`);
    const e = await eventAfter(ipc, from, 'zazuv://external-change');
    assert.deepEqual(Object.keys(e.payload), ['kind', 'id', 'hash']);
    assert.equal(e.payload.kind, 'doc_modified');
    assert.equal(e.payload.id, doc);
    const read = await ipc.ok('doc_read', { id: doc });
    assert.equal(read.body, 'The ferry came in late.\n');
    assert.equal(read.hash, e.payload.hash);
    assert.equal(await ipc.close(), 0);
  });

  test('side files changed outside raise their own events', async () => {
    const { ipc, book, doc } = await openBook();
    let from = ipc.events.length;
    save(path.join(book, 'collections.yaml'), `- {id: c1, name: Drafts, kind: manual, items: [${doc}]}\n`);
    const collections = await eventAfter(ipc, from, 'zazuv://collections-changed');
    assert.deepEqual(collections.payload.map((c) => [c.id, c.name, c.kind, c.items]), [['c1', 'Drafts', 'manual', [doc]]]);

    from = ipc.events.length;
    save(path.join(book, 'timeline.yaml'), 'events: []\n');
    assert.equal((await eventAfter(ipc, from, 'zazuv://timeline-changed')).payload, null);

    from = ipc.events.length;
    const yaml = fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');
    save(path.join(book, 'zazuv.yaml'), yaml.replace(/^title: .*$/m, 'title: Storm'));
    const reloaded = await eventAfter(ipc, from, 'zazuv://project-reloaded');
    assert.equal(reloaded.payload.project.title, 'Storm');

    from = ipc.events.length;
    fs.mkdirSync(path.join(book, 'research'), { recursive: true });
    save(path.join(book, 'research', 'Tides.md'), 'High water at six.\n');
    // The new folder may come in a batch of its own, before its file.
    const research = await eventAfter(ipc, from, 'zazuv://research-changed', (p) => p.items.length > 0);
    assert.deepEqual(research.payload.items.map((i) => i.path), ['research/Tides.md']);

    from = ipc.events.length;
    fs.mkdirSync(path.join(book, '_assets'), { recursive: true });
    save(path.join(book, '_assets', 'map-0123456789ab.png'), 'png');
    const assets = await eventAfter(ipc, from, 'zazuv://assets-changed', (p) => p.length > 0);
    assert.deepEqual(assets.payload.map((a) => a.path), ['_assets/map-0123456789ab.png']);
    assert.equal(await ipc.close(), 0);
  });

  test('a conflict copy arriving while open is taken in and announced', async () => {
    const { ipc, book, doc, file } = await openBook();
    const from = ipc.events.length;
    const copy = file.replace(/\.md$/, '.sync-conflict-20240102-130405-ABCDEFG.md');
    save(copy, fs.readFileSync(file, 'utf8') + 'Their version.\n');
    const listed = await eventAfter(ipc, from, 'zazuv://sync-conflict');
    const arrival = await eventAfter(ipc, from, 'zazuv://conflict-arrival');
    assert.equal(listed.payload.length, 1);
    assert.equal(arrival.payload.fresh.length, 1);
    const fresh = arrival.payload.fresh[0];
    assert.equal(fresh.source, 'syncthing');
    assert.equal(fresh.doc_id, doc);
    assert.equal(fresh.path, path.relative(book, file));
    assert.ok(!fs.existsSync(copy));
    assert.ok(fs.existsSync(path.join(book, '.zazuv', 'conflicts', fresh.id)));
    assert.equal(await ipc.close(), 0);
  });
});
