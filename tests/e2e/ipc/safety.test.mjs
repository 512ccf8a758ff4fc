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

// A picture whose bytes carry a canary after its end, and texts that carry
// it, outside the project; the project links to them.
const CANARY = 'ZAZUV-CANARY-7f3a9c';
const PNG = Buffer.concat([
  Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'),
  Buffer.from(CANARY),
]);

function outsideFiles(work) {
  const outside = path.join(work, 'outside');
  fs.mkdirSync(path.join(outside, 'dir', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'secret.png'), PNG);
  fs.writeFileSync(path.join(outside, 'secret.md'), `---\ntitle: ${CANARY}\n---\n${CANARY} text\n`);
  fs.writeFileSync(path.join(outside, 'board.json'), JSON.stringify({ nodes: [{ id: 'n1', type: 'text', x: 0, y: 0, width: 10, height: 10, text: CANARY }], edges: [] }));
  fs.writeFileSync(path.join(outside, 'dir', `${CANARY}.png`), PNG);
  fs.writeFileSync(path.join(outside, 'dir', `${CANARY}.md`), `${CANARY}\n`);
  fs.writeFileSync(path.join(outside, 'dir', 'sub', `${CANARY}.md`), `${CANARY}\n`);
  return outside;
}

function everyFileHolds(folder, needle) {
  const hits = [];
  for (const name of fs.readdirSync(folder, { recursive: true })) {
    const file = path.join(folder, String(name));
    if (String(name).includes(needle)) hits.push(file);
    else if (fs.statSync(file).isFile() && fs.readFileSync(file).includes(needle)) hits.push(file);
  }
  return hits;
}

describe('links out of the project', () => {
  test('files linked from inside the project are never read, exported or copied', async () => {
    const { ipc, work, book, root } = await newBook();
    const outside = outsideFiles(work);
    fs.mkdirSync(path.join(book, '_assets'), { recursive: true });
    fs.symlinkSync(path.join(outside, 'secret.png'), path.join(book, '_assets', 'leak.png'));
    fs.writeFileSync(path.join(book, '_assets', 'inside.png'), PNG.subarray(0, PNG.length - CANARY.length));
    fs.symlinkSync(path.join(book, '_assets', 'inside.png'), path.join(book, '_assets', 'alias.png'));
    fs.mkdirSync(path.join(book, 'templates'), { recursive: true });
    fs.symlinkSync(path.join(outside, 'secret.md'), path.join(book, 'templates', 'Leak.md'));
    fs.mkdirSync(path.join(book, 'codex', 'boards'), { recursive: true });
    fs.symlinkSync(path.join(outside, 'board.json'), path.join(book, 'codex', 'boards', 'leak.json'));
    const doc = await ipc.ok('node_create', { parent: root, kind: 'doc', title: 'Chapter' });
    const read = await ipc.ok('doc_read', { id: doc.id });
    await ipc.ok('doc_write', { id: doc.id, body: 'Look ![a](../_assets/leak.png) and ![b](../_assets/alias.png).\n', baseHash: read.hash });

    const answers = [];
    answers.push(await ipc.call('templates_list', {}));
    answers.push(await ipc.call('board_list', {}));
    answers.push(await ipc.call('board_read', { id: 'leak' }));
    answers.push(await ipc.call('assets_list', {}));
    const made = await ipc.call('node_create', { parent: root, kind: 'doc', title: 'From template', template: 'Leak' });
    answers.push(made);
    const portrait = await ipc.call('codex_create', { kind: 'character', name: 'Ann' });
    if (portrait.ok) {
      const set = await ipc.err('codex_set', { id: portrait.ok.id, patch: { portrait: '_assets/leak.png' } });
      assert.equal(set.kind, 'invalid');
      await ipc.ok('codex_set', { id: portrait.ok.id, patch: { portrait: '_assets/alias.png' } });
    }
    for (const a of answers) assert.equal(JSON.stringify(a).includes(CANARY), false, JSON.stringify(a).slice(0, 300));

    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    for (const format of ['md', 'html', 'docx', 'epub', 'pdf']) {
      const target = path.join(out, `book.${format}`);
      await ipc.ok('compile', { preset: { ...mdPreset, format }, path: target });
    }
    assert.deepEqual(everyFileHolds(out, CANARY), []);
    assert.deepEqual(everyFileHolds(book, CANARY).filter((f) => !f.endsWith('leak.png') && !f.endsWith('Leak.md') && !f.endsWith('leak.json')), []);
    // The link that stays inside works: the picture is in the HTML export's folder.
    assert.ok(fs.readdirSync(out, { recursive: true }).some((f) => String(f).endsWith('.png')), 'the inside picture is exported');
    assert.equal(await ipc.close(), 0);
  });

  test('folders and the project file linked out of the project are not listed or opened', async () => {
    const { ipc, work, book } = await newBook();
    const outside = outsideFiles(work);
    for (const folder of ['_assets', 'research', 'templates']) {
      fs.rmSync(path.join(book, folder), { recursive: true, force: true });
      fs.symlinkSync(path.join(outside, 'dir'), path.join(book, folder));
    }
    for (const cmd of ['assets_list', 'research_list', 'templates_list']) {
      const r = await ipc.call(cmd, {});
      assert.equal(JSON.stringify(r).includes(CANARY), false, `${cmd}: ${JSON.stringify(r).slice(0, 300)}`);
    }
    assert.equal(await ipc.close(), 0);

    const other = path.join(work, 'other');
    fs.mkdirSync(other);
    fs.renameSync(path.join(book, 'zazuv.yaml'), path.join(outside, 'zazuv.yaml'));
    fs.symlinkSync(path.join(outside, 'zazuv.yaml'), path.join(book, 'zazuv.yaml'));
    const again = Ipc.start({ home: ipc.home });
    const opened = await again.err('project_open', { path: book });
    assert.equal(opened.kind, 'not_a_project', JSON.stringify(opened));
    assert.equal(await again.close(), 0);
  });
});
