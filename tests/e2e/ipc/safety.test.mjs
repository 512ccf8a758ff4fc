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

const mdPreset = {
  format: 'md', scope: { kind: 'manuscript' }, front_matter: true, paragraphs: 'book', page: 'a5',
  font: 'Libertinus Serif', running_heads: false, page_numbers: false, comments: 'keep', suggestions: 'marked',
};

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

describe('paths from outside', () => {
  test('a NUL byte or a relative path is refused before any file is opened', async () => {
    const { ipc, work, book } = await newBook();
    const outside = path.join(work, 'outside');
    fs.mkdirSync(outside);
    fs.writeFileSync(path.join(outside, 'canary.md'), 'canary text\n');
    const assets = path.join(book, '_assets');
    const before = fs.existsSync(assets) ? fs.readdirSync(assets) : [];
    const nul = await ipc.err('asset_import', { path: `${outside}/canary.md\u0000.png` });
    assert.deepEqual(nul, { kind: 'invalid', message: 'invalid request: a path cannot hold a NUL byte' });
    const relative = await ipc.err('asset_import', { path: 'outside/canary.png' });
    assert.deepEqual(relative, { kind: 'invalid', message: 'invalid request: outside/canary.png is not an absolute path' });
    assert.deepEqual(fs.existsSync(assets) ? fs.readdirSync(assets) : [], before);
    const added = await ipc.ok('research_import', { paths: [`${outside}/canary.md\u0000.pdf`, 'canary.md'] });
    assert.equal(JSON.stringify(added).includes('canary text'), false);
    const research = path.join(book, 'research');
    assert.deepEqual((fs.existsSync(research) ? fs.readdirSync(research) : []).filter((f) => f.includes('canary')), []);
    const opened = await ipc.err('project_open', { path: `${book}\u0000/../other` });
    assert.equal(opened.kind, 'invalid');
    const rel = await ipc.err('project_open', { path: path.relative(process.cwd(), book) });
    assert.match(rel.message, /is not an absolute path$/);
    assert.equal(await ipc.close(), 0);
  });

  test('compile never writes over the project\'s own folders or research', async () => {
    const { ipc, book } = await newBook();
    fs.mkdirSync(path.join(book, '_assets'), { recursive: true });
    fs.mkdirSync(path.join(book, 'research'), { recursive: true });
    fs.writeFileSync(path.join(book, 'research', 'notes.md'), 'my notes\n');
    for (const [target, folder] of [[path.join(book, 'research', 'notes.md'), 'go inside the project\'s research/'],
                                    [path.join(book, '_assets'), 'replace the project\'s _assets/']]) {
      const e = await ipc.err('compile', { preset: mdPreset, path: target });
      assert.equal(e.kind, 'invalid');
      assert.ok(e.message.includes(`a compiled file can't ${folder} folder`), e.message);
    }
    assert.equal(fs.readFileSync(path.join(book, 'research', 'notes.md'), 'utf8'), 'my notes\n');
    assert.ok(fs.statSync(path.join(book, '_assets')).isDirectory());
    assert.equal(await ipc.close(), 0);
  });
});
