// The plot and book commands through zazuv-ipc: plotlines, the plot
// settings and the logline and synopsis written into zazuv.yaml in place,
// the file read back by PyYAML, and the replies read back as ProjectInfo.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const NO_PROJECT = { kind: 'no_project', message: 'no project is open' };

// zazuv.yaml as an independent YAML reader sees it.
function yamlOf(book) {
  const py = 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding="utf-8"))))';
  return JSON.parse(execFileSync('python3', ['-c', py, path.join(book, 'zazuv.yaml')], { encoding: 'utf8' }));
}

async function openBook(ipc, work, extra = '') {
  const book = path.join(work, 'book');
  await ipc.ok('project_create', { path: book, title: 'Plots' });
  await ipc.ok('project_close');
  const file = path.join(book, 'zazuv.yaml');
  // Hand-written: CR LF endings, a comment, a list at its key's column.
  const text = fs.readFileSync(file, 'utf8').replace(/\n/g, '\r\n') + '# kept\r\n' + extra;
  fs.writeFileSync(file, text);
  fs.mkdirSync(path.join(book, 'manuscript', 'Part One'));
  const info = await ipc.ok('project_open', { path: book });
  return { book, file, info };
}

describe('plot', () => {
  test('every command needs a project', async () => {
    const ipc = Ipc.start();
    assert.deepEqual(await ipc.err('plotlines_set', { plotlines: [] }), NO_PROJECT);
    assert.deepEqual(await ipc.err('plot_set', { plot: { structure: null, columns: [] } }), NO_PROJECT);
    assert.deepEqual(await ipc.err('book_set', { patch: {} }), NO_PROJECT);
    assert.equal(await ipc.close(), 0);
  });

  test('plotlines and book fields are edited in place', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const { book, file } = await openBook(ipc, work, 'plotlines:\r\n- main  # the spine\r\n');

    let info = await ipc.ok('plotlines_set', {
      plotlines: [{ id: 'main' }, { id: 'love', name: 'Love story', color: 'kaki' }],
    });
    assert.deepEqual(info.plotlines, [{ id: 'main', name: null }, { id: 'love', name: 'Love story', color: 'kaki' }]);
    let text = fs.readFileSync(file, 'utf8');
    assert.match(text, /plotlines:\r\n- main {2}# the spine\r\n- \{ id: love, name: Love story, color: kaki \}\r\n/);
    assert.match(text, /# kept\r\n/);
    assert.ok(!/[^\r]\n/.test(text), 'every line keeps CR LF');
    assert.deepEqual(yamlOf(book).plotlines, ['main', { id: 'love', name: 'Love story', color: 'kaki' }]);

    const bad = await ipc.err('plotlines_set', { plotlines: [{ id: 'a', color: 'Ai' }] });
    assert.deepEqual(bad, {
      kind: 'invalid',
      message: 'invalid request: plotline `a` has the color `Ai`; use one of ai, fuji, koke, kaki, kuchiba, seiji, nezumi',
    });
    const twice = await ipc.err('plotlines_set', { plotlines: [{ id: 'a' }, { id: 'a' }] });
    assert.equal(twice.message, 'invalid request: plotline `a` is listed twice');
    assert.equal(fs.readFileSync(file, 'utf8'), text);

    info = await ipc.ok('book_set', { patch: { logline: '  A tale of two  ', synopsis: "It's long" } });
    assert.equal(info.logline, 'A tale of two');
    assert.equal(info.synopsis, "It's long");
    info = await ipc.ok('book_set', { patch: { synopsis: null } });
    assert.equal(info.logline, 'A tale of two');
    assert.equal(info.synopsis, null);
    const before = fs.readFileSync(file, 'utf8');
    info = await ipc.ok('book_set', { patch: {} });
    assert.equal(info.logline, 'A tale of two');
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    assert.deepEqual(await ipc.err('book_set', { patch: { logline: 'a\nb' } }), {
      kind: 'invalid',
      message: 'invalid request: the logline has a line break',
    });
    const yaml = yamlOf(book);
    assert.equal(yaml.logline, 'A tale of two');
    assert.ok(!('synopsis' in yaml));
    assert.equal(yaml.title, 'Plots');
    assert.equal(await ipc.close(), 0);
  });

  test('plot settings: templates, custom beats and columns', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const { book, file, info: opened } = await openBook(ipc, work);
    const tree = await ipc.ok('binder_tree');
    const part = tree.manuscript.children.find((c) => c.title === 'Part One')?.id;
    assert.ok(part, 'the folder is in the binder');
    assert.deepEqual(opened.project.plot, { structure: null, columns: [] });

    assert.match(await ipc.err('plot_set', {}), /^invalid args `plot` for command `plot_set`/);
    let info = await ipc.ok('plot_set', { plot: { structure: { template: 'three-act', beats: [] }, columns: [] } });
    assert.equal(info.plot.structure.template, 'three-act');
    assert.equal(info.plot.structure.beats.length, 7);
    assert.deepEqual(info.plot.structure.beats[0], { id: 'setup', name: null, at: 0, end: 25 });

    const custom = {
      structure: { template: 'custom', beats: [{ id: 'hook', name: 'Hook', at: 0 }, { id: 'end', name: 'End', at: 90, end: 100 }] },
      columns: [{ id: '', title: 'First part', parent: part }],
    };
    info = await ipc.ok('plot_set', { plot: custom });
    const column = info.plot.columns[0];
    assert.match(column.id, /^[a-z0-9]{8}$/);
    assert.deepEqual(column, { id: column.id, title: 'First part', parent: part, after: null });
    const plot = yamlOf(book).plot;
    assert.equal(plot.structure, 'custom');
    assert.deepEqual(plot.beats, [{ id: 'hook', name: 'Hook', at: 0 }, { id: 'end', name: 'End', at: 90, end: 100 }]);
    assert.deepEqual(plot.columns, [{ id: column.id, title: 'First part', parent: part }]);

    info = await ipc.ok('plot_set', { plot: { structure: { template: 'seven-point', beats: [] }, columns: info.plot.columns } });
    assert.equal(info.plot.custom_beats.length, 2);
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /    - \{ id: hook, name: Hook, at: 0 \}\r\n/);

    const refusals = [
      [{ structure: { template: 'custom', beats: [] }, columns: [] }, 'a custom structure needs a beat'],
      [{ structure: { template: 'five-act', beats: [] }, columns: [] }, 'unknown structure template `five-act`'],
      [{ structure: { template: 'custom', beats: [{ id: 'a', name: 'A', at: 50, end: 10 }] }, columns: [] }, 'beat `a`: at/end out of 0–100'],
      [{ structure: null, columns: [{ id: 'c', parent: 'nothere' }] }, 'column parent `nothere` is not a manuscript folder'],
    ];
    for (const [plotArg, message] of refusals) {
      assert.deepEqual(await ipc.err('plot_set', { plot: plotArg }), { kind: 'invalid', message: `invalid request: ${message}` });
    }
    assert.equal(fs.readFileSync(file, 'utf8'), text);
    assert.equal(await ipc.close(), 0);
  });
});
