// Project folders and requests from elsewhere: each hostile input is
// refused or handled, and nothing outside the project or the application
// folders is read or written.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, appDirs, scratch } from './ipc.mjs';

async function newBook(options = {}) {
  const work = scratch();
  const book = path.join(work, 'book');
  const home = path.join(work, 'home');
  const ipc = Ipc.start({ home, ...options });
  const made = await ipc.ok('project_create', { path: book, title: 'Book' });
  return { ipc, work, book, home, root: made.tree.manuscript.id };
}

function nested(depth) {
  let v = 'leaf';
  for (let i = 0; i < depth; ++i) v = { k: v };
  return v;
}

describe('requests a caller cannot have meant', () => {
  test('metadata nested deeper than the reader takes is refused, and the document stays', async () => {
    const { ipc, book, root } = await newBook();
    const doc = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Deep' });
    const folder = await ipc.ok('node_create', { parent: root, kind: 'folder', title: 'Part' });
    for (const id of [doc.id, folder.id]) {
      // The front matter's own mapping and the meta key take two levels.
      await ipc.ok('doc_set_meta', { id, patch: { meta: { deep: nested(60) } } });
      for (const depth of [63, 100, 120]) {
        const e = await ipc.err('doc_set_meta', { id, patch: { meta: { deep: nested(depth) } } });
        assert.equal(e.kind, 'invalid', `${depth}: ${JSON.stringify(e)}`);
        assert.match(e.message, /nests deeper than 64 levels/);
      }
    }
    assert.equal(await ipc.close(), 0);
    const again = Ipc.start({ home: ipc.home });
    const opened = await again.ok('project_open', { path: book });
    const ids = JSON.stringify(opened.tree);
    assert.ok(ids.includes(doc.id) && ids.includes(folder.id), 'both stay in the binder');
    assert.equal(await again.close(), 0);
  });

  test('a profile name that is not a plain name is no profile', async () => {
    const work = scratch();
    const home = path.join(work, 'home');
    const ipc = Ipc.start({ home, env: { ZAZUV_PROFILE: '../../../evil' } });
    await ipc.ok('project_create', { path: path.join(work, 'book'), title: 'Book' });
    assert.equal(await ipc.close(), 0);
    const { config } = appDirs(home);
    assert.ok(fs.existsSync(path.join(config, 'recent.json')), 'the plain recent list is kept');
    const stray = fs.readdirSync(work, { recursive: true }).filter((f) => String(f).includes('evil'));
    assert.deepEqual(stray, []);
  });
});
