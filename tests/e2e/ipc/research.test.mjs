// The research commands through zazuv-ipc: files taken in from disk and
// from the interface with their refusals, a new note, removal, and the
// refusals of opening and revealing; the folder is checked on disk.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const PDF = Buffer.from('%PDF-1.4\n% a small paper\n');

async function openBook() {
  const work = scratch();
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const root = path.join(work, 'book');
  await ipc.ok('project_create', { path: root, title: 'Notes' });
  return { ipc, work, root };
}

const refusal = (text) => ({ kind: 'invalid', message: `invalid request: ${text}` });

describe('research commands', () => {
  test('answer no_project without a project', async () => {
    const ipc = Ipc.start();
    const none = { kind: 'no_project', message: 'no project is open' };
    assert.deepEqual(await ipc.err('research_list', {}), none);
    assert.deepEqual(await ipc.err('research_note_create', { title: 'x' }), none);
    assert.deepEqual(await ipc.err('research_open', { path: 'research/x.docx' }), none);
    // The extension is looked at before the project.
    assert.deepEqual(await ipc.err('research_open', { path: 'research/x.pdf' }),
      refusal('research/x.pdf would run, not open'));
    assert.equal(await ipc.close(), 0);
  });

  test('import files from disk, skipping bad paths in order', async () => {
    const { ipc, work, root } = await openBook();
    assert.deepEqual(await ipc.ok('research_list', {}), { items: [] });
    fs.mkdirSync(path.join(work, 'folder'));
    fs.writeFileSync(path.join(work, 'empty.txt'), '');
    fs.writeFileSync(path.join(work, 'Paper.pdf'), PDF);
    const paths = ['missing.pdf', 'folder', 'empty.txt', 'Paper.pdf'].map((n) => path.join(work, n));
    const r = await ipc.ok('research_import', { paths });
    assert.deepEqual(r.skipped, [
      { name: 'missing.pdf', reason: 'not_found' },
      { name: 'folder', reason: 'folder' },
      { name: 'empty.txt', reason: 'empty' },
    ]);
    assert.deepEqual(r.added, [{
      path: 'research/Paper.pdf', kind: 'pdf', title: 'Paper', id: null, bytes: PDF.length, large: false,
      source: null, fetched: null,
    }]);
    assert.deepEqual(r.listing.items, r.added);
    assert.deepEqual(fs.readFileSync(path.join(root, 'research/Paper.pdf')), PDF);
    const many = Array.from({ length: 51 }, () => path.join(work, 'Paper.pdf'));
    assert.deepEqual(await ipc.err('research_import', { paths: many }),
      refusal('at most 50 files at once, not 51'));
    assert.equal(await ipc.close(), 0);
  });

  test('add a file the interface holds, from a data URL or bare base64', async () => {
    const { ipc, root } = await openBook();
    const url = `data:application/pdf;base64,${PDF.toString('base64')}`;
    const first = await ipc.ok('research_add', { name: 'C:\\Users\\me\\Source.pdf', data: url });
    assert.equal(first.added[0].path, 'research/Source.pdf');
    const again = await ipc.ok('research_add', { name: 'other.pdf', data: PDF.toString('base64') });
    assert.deepEqual(again.added, first.added);
    assert.deepEqual(fs.readdirSync(path.join(root, 'research')), ['Source.pdf']);
    assert.deepEqual(await ipc.err('research_add', { name: 'x.pdf', data: 'not base64!' }),
      refusal('the image data is broken (not base64)'));
    assert.deepEqual(await ipc.err('research_add', { name: 'x.pdf', data: PDF.toString('base64'), instance: 'other' }),
      { kind: 'no_project', message: 'no project is open' });
    const skipped = await ipc.ok('research_add', { name: 'tool.exe', data: Buffer.from('MZ').toString('base64') });
    assert.deepEqual(skipped.skipped, [{ name: 'tool.exe', reason: 'unsupported' }]);
    assert.deepEqual(fs.readdirSync(path.join(root, 'research')), ['Source.pdf']);
    assert.equal(await ipc.close(), 0);
  });

  test('create a note, remove it, and refuse unsafe paths', async () => {
    const { ipc, root } = await openBook();
    const made = await ipc.ok('research_note_create', { title: '  Town   history ' });
    assert.equal(fs.readFileSync(path.join(root, 'research/Town history.md'), 'utf8'),
      `---\nid: ${made.id}\ntitle: Town history\n---\n`);
    assert.deepEqual(made.listing.items.map((i) => [i.path, i.title, i.id]),
      [['research/Town history.md', 'Town history', made.id]]);
    assert.deepEqual(await ipc.err('research_note_create', { title: ' \t ' }), refusal('the title is empty'));
    for (const bad of ['research/../zazuv.yaml', 'research\\x.md', 'notes/x.md']) {
      assert.deepEqual(await ipc.err('research_remove', { path: bad }), refusal(`${bad} is not a research file`));
      assert.deepEqual(await ipc.err('research_reveal', { path: bad }), refusal(`${bad} is not a research file`));
    }
    assert.deepEqual(await ipc.err('research_open', { path: 'research/run.sh' }),
      refusal('research/run.sh would run, not open'));
    assert.deepEqual(await ipc.err('research_open', { path: 'research/none.docx' }),
      { kind: 'not_found', message: 'not found: research/none.docx' });
    const removed = await ipc.ok('research_remove', { path: 'research/Town history.md' });
    assert.deepEqual(removed.listing, { items: [] });
    assert.equal(fs.existsSync(path.join(root, 'research/Town history.md')), false);
    assert.equal(await ipc.close(), 0);
  });
});
