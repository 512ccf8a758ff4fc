// The guide, window and font commands through zazuv-ipc: guide_open in
// both languages, the guide's folder through project_open, the backdrop
// answers of a system without materials, and the installed fonts as
// fc-list gives them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, appDirs, scratch } from './ipc.mjs';

test('guide_open builds the guide of the language and project_open of its folder takes the same road', async () => {
  const home = path.join(scratch(), 'home');
  const ipc = Ipc.start({ home });
  const guides = path.join(appDirs(home).data, 'guide');

  const en = await ipc.ok('guide_open', { lang: 'ID' });
  assert.equal(en.project.title, 'Learn Zazuv');
  assert.equal(en.project.root, path.join(guides, 'en'));
  assert.equal(fs.readFileSync(path.join(guides, 'en', '.zazuv', 'guide-version'), 'utf8'), '13\n');
  assert.deepEqual(en.tree.manuscript.children.map((p) => p.title),
    ['Writing', 'Seeing your book', 'Going back and planning', 'Gathering and sharing']);

  const id = await ipc.ok('guide_open', { lang: 'id' });
  assert.equal(id.project.title, 'Belajar Zazuv');
  assert.equal(id.tree.manuscript.children[0].children[0].title, 'Mulai di sini');

  // An outdated guide opened as a folder is rebuilt, and the open reads no
  // files ahead (no open progress).
  fs.writeFileSync(path.join(guides, 'id', '.zazuv', 'guide-version'), '12\n');
  const r = await ipc.call('project_open', { path: path.join(guides, 'id') });
  assert.ok('ok' in r, JSON.stringify(r.err));
  assert.equal(r.ok.project.title, 'Belajar Zazuv');
  assert.deepEqual(r.events.filter((e) => e.event === 'zazuv://open-progress'), []);
  assert.ok(fs.existsSync(path.join(guides, 'id.old-1', 'zazuv.yaml')));
  assert.equal(fs.readFileSync(path.join(guides, 'id', '.zazuv', 'guide-version'), 'utf8'), '13\n');
  assert.equal(await ipc.close(), 0);
});

test('without an app data folder guide_open fails before touching anything', async () => {
  const ipc = Ipc.start({ env: { HOME: '' } });
  const err = await ipc.err('guide_open', { lang: 'en' });
  assert.equal(err.kind, 'io');
  assert.match(err.message, /^the app data folder is unknown: /);
  assert.match(await ipc.err('guide_open', {}), /^invalid args `lang` for command `guide_open`/);
  assert.equal(await ipc.close(), 0);
});

test('window_vibrancy_set answers for a system without materials', async () => {
  const ipc = Ipc.start();
  for (const effect of ['mica', 'acrylic']) {
    assert.deepEqual(await ipc.ok('window_vibrancy_set', { effect, dark: true }), { applied: 'none', reason: 'unsupported' });
  }
  assert.deepEqual(await ipc.ok('window_vibrancy_set', { effect: 'none', dark: false }), { applied: 'none', reason: null });
  assert.match(await ipc.err('window_vibrancy_set', { effect: 'blur', dark: false }), /^invalid args `effect`/);
  assert.match(await ipc.err('window_vibrancy_set', { effect: 'none' }), /^invalid args `dark`/);
  assert.equal(await ipc.close(), 0);
});

test('fonts_list gives the families fc-list gives, the same list twice', async () => {
  const ipc = Ipc.start();
  const fonts = await ipc.ok('fonts_list');
  const faces = execFileSync('fc-list', [':', 'family', 'spacing'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  const want = new Map();
  for (const line of faces) {
    const at = line.indexOf(':spacing=');
    const mono = at >= 0 && line.slice(at + 9) === '100';
    const family = (at >= 0 ? line.slice(0, at) : line).split(/(?<!\\),/)[0].replace(/\\(.)/g, '$1').trim();
    if (!family || family.startsWith('.')) continue;
    want.set(family, want.has(family) ? want.get(family) && mono : mono);
  }
  const sorted = [...want.entries()].sort(([a], [b]) => (Buffer.compare(Buffer.from(a), Buffer.from(b))))
    .map(([family, monospace]) => ({ family, monospace }));
  assert.deepEqual(fonts, sorted);
  assert.ok(fonts.some((f) => f.monospace));
  assert.deepEqual(await ipc.ok('fonts_list'), fonts);
  assert.equal(await ipc.close(), 0);
});
