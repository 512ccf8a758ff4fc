// The import command through zazuv-ipc: a Markdown folder and a Scrivener
// project become new open projects with their progress events and reports;
// refusals leave the disk as it was and the open project open.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Ipc, scratch } from './ipc.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = path.resolve(here, '../../fixtures/import');

const progressOf = (r) => r.events.filter((e) => e.event === 'zazuv://import-progress').map((e) => e.payload);

describe('import_project', () => {
  test('imports a Markdown folder, opens it and numbers the jobs', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const source = path.join(work, 'Notes');
    fs.mkdirSync(path.join(source, 'Part 1'), { recursive: true });
    fs.writeFileSync(path.join(source, '1 Start.md'), '---\ntitle: Beginning\ntags: [a]\n---\nOnce.\n');
    fs.writeFileSync(path.join(source, 'Part 1', 'old.md'), Buffer.from('caf\xe9\n', 'latin1'));
    fs.writeFileSync(path.join(source, 'Part 1', 'cover.pdf'), '%PDF-1.4\n');
    const dest = path.join(work, 'Novel');
    const r = await ipc.call('import_project', { kind: 'markdown', source, dest, lang: 'en' });
    assert.ok('ok' in r, JSON.stringify(r.err));
    assert.deepEqual(r.ok.report, {
      kind: 'markdown', source, title: 'Novel', docs: 2, folders: 1, images: 0, trashed: 0, research_files: 0,
      issues: [
        { kind: 'skipped', item: 'Part 1/cover.pdf', detail: 'pdf' },
        { kind: 'encoding', item: 'Part 1/old.md', detail: 'Windows-1252' },
      ],
      saved_to: '.zazuv/import-report.md',
    });
    assert.ok(r.ok.snapshot.open);
    assert.equal(r.ok.snapshot.project.title, 'Novel');
    const titles = r.ok.snapshot.tree.manuscript.children.map((n) => n.title);
    assert.deepEqual(titles, ['Beginning', 'Part 1']);
    const progress = progressOf(r);
    assert.deepEqual(progress[0], { job: 1, stage: 'reading', done: 0, total: 2 });
    assert.deepEqual(progress.at(-2), { job: 1, stage: 'writing', done: 2, total: 2 });
    assert.deepEqual(progress.at(-1), { job: 1, stage: 'done', done: 2, total: 2 });
    const report = fs.readFileSync(path.join(dest, '.zazuv/import-report.md'), 'utf8').split('\n');
    assert.deepEqual(report.slice(0, 6), [
      '# Import report', '', `- Imported from: ${source} (Markdown folder)`, '- New project: Novel', '',
      '## What came across',
    ]);
    const doc = await ipc.ok('doc_read', { id: r.ok.snapshot.tree.manuscript.children[0].id });
    assert.equal(doc.body, 'Once.\n');
    assert.deepEqual(doc.meta.keywords, ['a']);

    // The next import is job 2, into an existing empty folder, in Indonesian.
    const empty = path.join(work, 'Second');
    fs.mkdirSync(empty);
    const second = await ipc.call('import_project', { kind: 'markdown', source, dest: empty, lang: 'id' });
    assert.ok('ok' in second, JSON.stringify(second.err));
    assert.ok(progressOf(second).every((p) => p.job === 2));
    assert.match(fs.readFileSync(path.join(empty, '.zazuv/import-report.md'), 'utf8'), /^# Laporan impor\n/);
    assert.equal(await ipc.close(), 0);
  });

  test('imports a Scrivener project with its research file and trash', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const dest = path.join(work, 'Sample');
    const source = path.join(FIXTURES, 'Sample.scriv');
    const r = await ipc.ok('import_project', { kind: 'scrivener', source, dest, lang: 'id' });
    assert.equal(r.report.kind, 'scrivener');
    assert.deepEqual([r.report.docs, r.report.folders, r.report.images, r.report.trashed, r.report.research_files],
      [7, 4, 1, 1, 1]);
    assert.deepEqual(r.report.issues.filter((i) => i.kind === 'unsupported').map((i) => i.item),
      ['custom_metadata', 'project_targets', 'collections', 'snapshots']);
    assert.deepEqual(r.snapshot.tree.manuscript.children.map((n) => n.title),
      ['Chapter One', 'Evil', 'Untitled', 'Research', 'Characters']);
    // Items kept out of the compile are out of it in the binder too.
    const characters = r.snapshot.tree.manuscript.children.find((n) => n.title === 'Characters');
    assert.equal(characters.compile, false);
    assert.deepEqual(r.snapshot.tree.trash.map((n) => n.title), ['Old opening']);
    assert.equal(fs.readFileSync(path.join(dest, 'research', 'Map of town.pdf'), 'utf8'), '%PDF-1.4\n');
    const report = fs.readFileSync(path.join(dest, '.zazuv/import-report.md'), 'utf8');
    assert.match(report, /\n### Fitur Scrivener yang nggak dibawa Zazuv \(4\)\n\n- Metadata khusus\n- Target proyek\n- Koleksi\n- Snapshot\n\n$/);
    assert.equal(await ipc.close(), 0);
  });

  test('refusals write nothing and keep the open project', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = path.join(work, 'book');
    await ipc.ok('project_create', { path: book, title: 'Kept' });
    const source = path.join(work, 'src');
    fs.mkdirSync(source);
    fs.writeFileSync(path.join(source, 'a.md'), 'A\n');
    const full = path.join(work, 'full');
    fs.mkdirSync(full);
    fs.writeFileSync(path.join(full, 'x.txt'), 'x');
    const scriv = path.join(work, 'Doc.scriv');
    fs.mkdirSync(scriv);
    fs.writeFileSync(path.join(scriv, 'Doc.scrivx'), '<?xml version="1.0"?>\n<!DOCTYPE p [<!ENTITY a "b">]>\n<p/>');
    const cases = [
      [{ kind: 'markdown', source, dest: full, lang: 'en' }, { kind: 'already_exists', message: `already exists: ${full}` }],
      [{ kind: 'markdown', source: 'src', dest: path.join(work, 'n1'), lang: 'en' },
        { kind: 'invalid', message: "invalid request: the source and the new project's folder must be absolute paths" }],
      [{ kind: 'markdown', source, dest: path.join(source, 'inner'), lang: 'en' },
        { kind: 'invalid', message: "invalid request: the new project can't go inside the source, or the source inside it" }],
      [{ kind: 'scrivener', source, dest: path.join(work, 'n2'), lang: 'en' },
        { kind: 'invalid', message: 'invalid request: not a Scrivener 3 project: no single .scrivx file in this folder' }],
      [{ kind: 'markdown', source: path.join(work, 'gone'), dest: path.join(work, 'n3'), lang: 'en' },
        { kind: 'not_found', message: `not found: ${path.join(work, 'gone')}` }],
    ];
    for (const [args, err] of cases) assert.deepEqual(await ipc.err('import_project', args), err);
    const doctype = await ipc.err('import_project', { kind: 'scrivener', source: scriv, dest: path.join(work, 'n4'), lang: 'en' });
    assert.equal(doctype.kind, 'format');
    assert.equal(doctype.message,
      `cannot parse ${path.join(scriv, 'Doc.scrivx')}: not XML: a document type declaration is not allowed`);
    const bad = await ipc.call('import_project', { kind: 'Markdown', source, dest: path.join(work, 'n5'), lang: 'en' });
    assert.match(JSON.stringify(bad.err), /invalid args `kind` for command `import_project`/);
    assert.deepEqual(fs.readdirSync(full), ['x.txt']);
    for (const n of ['n1', 'n2', 'n3', 'n4', 'n5']) assert.equal(fs.existsSync(path.join(work, n)), false);
    assert.equal(fs.existsSync(path.join(source, 'inner')), false);
    // The project created first is still the open one: it has no documents.
    assert.deepEqual((await ipc.ok('binder_tree', {})).manuscript.children, []);
    assert.equal(await ipc.close(), 0);
  });
});
