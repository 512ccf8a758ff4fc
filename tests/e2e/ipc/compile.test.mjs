// The compile commands through zazuv-ipc: settings read and saved into
// zazuv.yaml, a compile with its progress events and reply, the refusals of
// the preparation, and the outputs read back by their own readers.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

async function bookWithScenes(ipc, work) {
  const book = path.join(work, 'book');
  const made = await ipc.ok('project_create', { path: book, title: 'The Book' });
  const root = made.tree.manuscript.id;
  const write = async (title, body) => {
    const node = await ipc.ok('node_create', { parent: root, kind: 'doc', title });
    const read = await ipc.ok('doc_read', { id: node.id });
    await ipc.ok('doc_write', { id: node.id, body, baseHash: read.hash });
    return node.id;
  };
  await write('One', 'It began[^n] with {++new++} words {>>check<<}.\n\n[^n]: A note.\n');
  await write('Two', 'Then [bad](javascript:alert(1)) it ended.\n');
  return book;
}

const preset = (format, extra = {}) => ({
  format,
  scope: { kind: 'manuscript' },
  front_matter: true,
  paragraphs: 'book',
  page: 'a5',
  font: 'Libertinus Serif',
  running_heads: false,
  page_numbers: false,
  comments: 'keep',
  suggestions: 'marked',
  ...extra,
});

describe('compile commands', () => {
  test('settings are read, checked and saved', async () => {
    const work = scratch();
    const ipc = Ipc.start();
    assert.deepEqual(await ipc.err('compile_config'), { kind: 'no_project', message: 'no project is open' });
    const book = await bookWithScenes(ipc, work);
    const config = await ipc.ok('compile_config');
    assert.deepEqual(Object.keys(config), ['author', 'last', 'presets']);
    assert.deepEqual(config.presets.map((p) => p.format), ['md', 'html', 'docx', 'epub', 'pdf']);
    assert.equal(config.presets[2].font, 'Times New Roman');

    config.author = '  Ann   Lee ';
    config.last = 'epub';
    config.presets[3].page = 'letter';
    const stored = await ipc.ok('compile_config_set', { config });
    assert.equal(stored.author, 'Ann Lee');
    assert.equal(stored.presets[3].page, 'letter');
    const yaml = fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');
    assert.match(yaml, /^author: Ann Lee$/m);
    assert.match(yaml, /^ {2}epub: \{ scope: \{ kind: manuscript \}, front_matter: true, .*page: letter/m);
    assert.deepEqual(await ipc.ok('compile_config'), stored);

    const twice = structuredClone(stored);
    twice.presets.push(stored.presets[0]);
    assert.deepEqual(await ipc.err('compile_config_set', { config: twice }), {
      kind: 'invalid',
      message: 'invalid request: exactly one md preset is needed',
    });
    assert.equal(fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8'), yaml);
    assert.equal(await ipc.close(), 0);
  });

  test('compile writes the file, reports progress and answers the result', async () => {
    const work = scratch();
    const ipc = Ipc.start();
    const book = await bookWithScenes(ipc, work);
    const out = path.join(work, 'out');
    fs.mkdirSync(out);

    // Refusals of the preparation take no job number.
    assert.deepEqual(await ipc.err('compile', { preset: preset('html'), path: path.join(book, 'codex', 'b.html') }), {
      kind: 'invalid',
      message: "invalid request: a compiled file can't go inside the project's codex/ folder",
    });
    assert.deepEqual(
      await ipc.err('compile', { preset: preset('html', { scope: { kind: 'folder', id: 'nope0000' } }), path: path.join(out, 'b.html') }),
      { kind: 'not_found', message: 'not found: nope0000' },
    );
    assert.equal(await ipc.err('compile', { preset: preset('html') }),
      'invalid args `path` for command `compile`: command compile missing required key path');

    const r = await ipc.call('compile', { preset: preset('epub'), path: path.join(out, 'b.epub') });
    assert.ok('ok' in r, JSON.stringify(r));
    assert.deepEqual(Object.keys(r.ok), ['path', 'format', 'bytes', 'docs', 'excluded', 'pages', 'warnings', 'files', 'ms']);
    assert.equal(r.ok.path, path.join(out, 'b.epub'));
    assert.equal(r.ok.docs, 2);
    assert.equal(r.ok.pages, null);
    assert.equal(r.ok.files, 1);
    assert.equal(r.ok.bytes, fs.statSync(path.join(out, 'b.epub')).size);
    const progress = r.events.filter((e) => e.event === 'zazuv://compile-progress').map((e) => e.payload);
    assert.ok(progress.length >= 3, JSON.stringify(r.events));
    assert.ok(progress.every((p) => p.job === 1));
    assert.deepEqual(progress.at(-1), { job: 1, stage: 'done', done: 2, total: 2 });

    const second = await ipc.call('compile', { preset: preset('md'), path: path.join(out, 'b.md') });
    assert.ok(second.events.filter((e) => e.event === 'zazuv://compile-progress').every((e) => e.payload.job === 2));
    const md = fs.readFileSync(path.join(out, 'b.md'), 'utf8');
    assert.match(md, /\{\+\+new\+\+\}/);
    assert.match(md, /\{>>check<<\}/);
    assert.doesNotMatch(md, /javascript/);

    const docx = await ipc.ok('compile', { preset: preset('docx'), path: path.join(out, 'b.docx') });
    assert.equal(docx.format, 'docx');
    const pdf = await ipc.ok('compile', { preset: preset('pdf', { running_heads: true, page_numbers: true }), path: path.join(out, 'b.pdf') });
    assert.equal(pdf.format, 'pdf');
    assert.equal(pdf.bytes, fs.statSync(path.join(out, 'b.pdf')).size);
    const info = spawnSync('pdfinfo', [path.join(out, 'b.pdf')], { encoding: 'utf8' });
    assert.equal(info.status, 0, info.stderr);
    assert.match(info.stdout, new RegExp(`^Pages: +${pdf.pages}$`, 'm'));
    assert.match(info.stdout, /^Creator: +Zazuv$/m);
    assert.match(info.stdout, /^Page size: +419\.528 x 595\.276 pts/m);
    const text = spawnSync('pdftotext', [path.join(out, 'b.pdf'), '-'], { encoding: 'utf8' }).stdout;
    assert.match(text, /It began1 with new words/);
    assert.match(text, /1\s+A note\./);
    assert.doesNotMatch(text, /check|javascript/);

    // The writer's readers take the files.
    const py = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    const check = spawnSync(py, ['-c', 'import sys, docx; d = docx.Document(sys.argv[1]); print(len(d.paragraphs))', path.join(out, 'b.docx')], { encoding: 'utf8' });
    if (check.error === undefined && !/No module named/.test(check.stderr)) assert.equal(check.status, 0, check.stderr);

    assert.deepEqual(await ipc.err('compile_reveal', { path: path.join(out, 'missing.epub') }), {
      kind: 'not_found',
      message: `not found: ${path.join(out, 'missing.epub')}`,
    });
    assert.equal(await ipc.close(), 0);
  });

  test('without node a PDF compile names what is missing and the other formats work', async () => {
    const work = scratch();
    const ipc = Ipc.start({ env: { PATH: '/nonexistent-zazuv' } });
    await bookWithScenes(ipc, work);
    assert.deepEqual(await ipc.err('compile', { preset: preset('pdf'), path: path.join(work, 'b.pdf') }), {
      kind: 'invalid',
      message: 'invalid request: PDF layout failed: the typesetting engine needs node, which was not found on PATH',
    });
    assert.equal(fs.existsSync(path.join(work, 'b.pdf')), false);
    const html = await ipc.ok('compile', { preset: preset('html'), path: path.join(work, 'b.html') });
    assert.equal(html.bytes, fs.statSync(path.join(work, 'b.html')).size);
    assert.equal(await ipc.close(), 0);
  });

  test('a scope with nothing in it is refused without events', async () => {
    const work = scratch();
    const ipc = Ipc.start();
    const book = path.join(work, 'book');
    await ipc.ok('project_create', { path: book, title: 'Empty' });
    const r = await ipc.call('compile', { preset: preset('html'), path: path.join(work, 'e.html') });
    assert.deepEqual(r.err, { kind: 'invalid', message: 'invalid request: nothing to compile' });
    assert.equal(r.events.filter((e) => e.event === 'zazuv://compile-progress').length, 0);
    assert.equal(fs.existsSync(path.join(work, 'e.html')), false);
    assert.equal(await ipc.close(), 0);
  });
});
