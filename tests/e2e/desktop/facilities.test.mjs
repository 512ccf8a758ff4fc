// The shell's facilities, called from the page through the real command
// channel by the test hook (calls.json in, answers.json out).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { EXE, callsIn, configDir, jsonLines, scratch, waitFor } from './desktop.mjs';

const call = (name, args = {}) => ({ name, args });
const ok = (value) => ({ ok: value });

function freshHome() {
  const home = path.join(scratch(), 'home');
  fs.mkdirSync(home, { recursive: true });
  return home;
}

test('a settings store is written, refused outside its folder, and read back in a fresh start', async () => {
  const home = freshHome();
  const first = await callsIn(home, [
    call('store.load', { path: 'prefs.json', options: { defaults: { theme: 'dark' }, autoSave: false } }),
    call('store.get', { rid: 1, key: 'theme' }),
    call('store.set', { rid: 1, key: 'size', value: 14 }),
    call('store.set', { rid: 1, key: 'nested', value: { a: [1, null] } }),
    call('store.set', { rid: 1, key: 'gone', value: true }),
    call('store.delete', { rid: 1, key: 'gone' }),
    call('store.delete', { rid: 1, key: 'gone' }),
    call('store.has', { rid: 1, key: 'size' }),
    call('store.keys', { rid: 1 }),
    call('store.length', { rid: 1 }),
    call('store.get_store', { path: 'prefs.json' }),
    call('store.get_store', { path: 'other.json' }),
    call('store.save', { rid: 1 }),
    // Saved on its own, without a save call.
    call('store.load', { path: 'auto.json' }),
    call('store.set', { rid: 2, key: 'k', value: 'v' }),
    // Names that leave the application data folder.
    call('store.load', { path: '../escape.json' }),
    call('store.load', { path: 'a/b.json' }),
    call('store.load', { path: '/tmp/abs.json' }),
    call('store.load', { path: 'nul\u0000.json' }),
    call('store.load', { path: '..' }),
    call('resources.close', { rid: 1 }),
    call('store.get', { rid: 1, key: 'size' }),
    call('resources.close', { rid: 1 }),
  ]);
  assert.deepEqual(first.slice(0, 13), [
    ok(1), ok(['dark', true]), ok(null), ok(null), ok(null), ok(true), ok(false), ok(true),
    ok(['theme', 'size', 'nested']), ok(3), ok(1), ok(null), ok(null),
  ]);
  assert.deepEqual(first.slice(13, 15), [ok(2), ok(null)]);
  for (const refused of first.slice(15, 20)) assert.match(refused.err, /^invalid store name /, JSON.stringify(refused));
  assert.match(first[15].err, /"\.\.\/escape\.json"|separator/);
  assert.match(first[17].err, /absolute|separator/);
  assert.match(first[18].err, /NUL/);
  assert.deepEqual(first[20], ok(null));
  assert.match(first[21].err, /resource 1 does not exist/);
  assert.match(first[22].err, /resource 1 does not exist/);

  const dir = configDir(home);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'prefs.json'), 'utf8')),
    { theme: 'dark', size: 14, nested: { a: [1, null] } });
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'auto.json'), 'utf8')), { k: 'v' });
  for (const f of ['escape.json', 'a', 'nul']) assert.equal(fs.existsSync(path.join(dir, '..', f)), false);
  assert.equal(fs.readdirSync(dir).filter((f) => f.includes('.part') || f.includes('tmp')).length, 0);

  // A fresh start reads it back; the program's own device store is one
  // of the stores, by its name.
  fs.writeFileSync(path.join(dir, 'device.json'), JSON.stringify({ id: 'desk-1234' }));
  const second = await callsIn(home, [
    call('store.load', { path: 'prefs.json', options: { defaults: { theme: 'light' } } }),
    call('store.entries', { rid: 1 }),
    call('store.values', { rid: 1 }),
    call('store.set', { rid: 1, key: 'size', value: 99 }),
    call('store.reload', { rid: 1 }),
    call('store.get', { rid: 1, key: 'size' }),
    call('store.reset', { rid: 1 }),
    call('store.entries', { rid: 1 }),
    call('store.clear', { rid: 1 }),
    call('store.length', { rid: 1 }),
    call('store.save', { rid: 1 }),
    // The program's own store, by its name.
    call('store.load', { path: 'device.json' }),
    call('store.has', { rid: 2, key: 'id' }),
  ]);
  assert.deepEqual(second.slice(0, 11), [
    ok(1), ok([['theme', 'dark'], ['size', 14], ['nested', { a: [1, null] }]]), ok(['dark', 14, { a: [1, null] }]),
    ok(null), ok(null), ok([14, true]), ok(null), ok([['theme', 'light']]), ok(null), ok(0), ok(null),
  ]);
  assert.deepEqual(second.slice(11), [ok(2), ok(true)]);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'prefs.json'), 'utf8')), {});
});

test('a store of a profile carries the profile in its file name', async () => {
  const home = freshHome();
  const answers = await callsIn(home, [
    call('store.load', { path: 'prefs.json' }), call('store.set', { rid: 1, key: 'p', value: 1 }),
    call('store.save', { rid: 1 }),
  ], { profile: 'alt' });
  assert.deepEqual(answers, [ok(1), ok(null), ok(null)]);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(configDir(home), 'prefs-alt.json'), 'utf8')), { p: 1 });
});

// The outputs xrandr lists on the display: name, size and place.
function xrandrMonitors() {
  const out = execFileSync('xrandr', ['--query'], { encoding: 'utf8' });
  return [...out.matchAll(/^(\S+) connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+)/gm)].map((m) => ({
    position: { x: Number(m[4]), y: Number(m[5]) }, size: { width: Number(m[2]), height: Number(m[3]) },
  }));
}

test('window queries, monitors, web view, paths and the application facility answer', async () => {
  const home = freshHome();
  const answers = await callsIn(home, [
    call('window.available_monitors'),
    call('window.primary_monitor'),
    call('window.current_monitor'),
    call('window.monitor_at_point', { x: 10, y: 10 }),
    call('window.monitor_at_point', { x: 100000, y: 10 }),
    call('window.scale_factor'),
    call('window.inner_size'),
    call('window.outer_size'),
    call('window.cursor_position'),
    call('window.theme'),
    call('window.list_all'),
    call('window.is_resizable'),
    call('window.is_closable'),
    call('window.is_enabled'),
    call('window.is_always_on_top'),
    call('window.title'),
    call('webview.size'),
    call('webview.position'),
    call('webview.list_all'),
    call('webview.toggle_devtools'),
    call('webview.toggle_devtools'),
    call('app.bundle_type'),
    call('app.supports_multiple_windows'),
    call('app.register_listener', { event: 'back-button' }),
    call('app.remove_listener', { event: 'back-button', id: 1 }),
    call('app.remove_listener', { event: 'back-button', id: 1 }),
    call('window.maximise'),
    call('updater.check'),
  ]);
  const screens = xrandrMonitors();
  assert.ok(screens.length >= 1);
  const monitors = answers[0].ok;
  assert.deepEqual(monitors.map((m) => ({ position: m.position, size: m.size })), screens);
  for (const m of monitors) {
    assert.equal(m.scale_factor, 1);
    assert.ok(m.work_area.size.width <= m.size.width && m.work_area.size.height <= m.size.height);
  }
  assert.deepEqual(answers[1].ok.size, screens[0].size);
  assert.deepEqual(answers[2].ok, monitors[0]);
  assert.deepEqual(answers[3].ok, monitors[0]);
  assert.deepEqual(answers.slice(4, 8), [ok(null), ok(1), ok({ width: 1280, height: 820 }), ok({ width: 1280, height: 820 })]);
  assert.equal(typeof answers[8].ok.x, 'number');
  assert.equal(typeof answers[8].ok.y, 'number');
  assert.ok(['light', 'dark'].includes(answers[9].ok));
  assert.deepEqual(answers.slice(10, 16), [ok(['main']), ok(true), ok(true), ok(true), ok(false), ok('Zazuv')]);
  assert.deepEqual(answers.slice(16, 21), [
    ok({ width: 1280, height: 820 }), ok({ x: 0, y: 0 }), ok([{ label: 'main', windowLabel: 'main' }]), ok(true), ok(false),
  ]);
  assert.deepEqual(answers.slice(21, 25), [ok('none'), ok(true), ok(1), ok(null)]);
  assert.match(answers[25].err, /no listener 1/);
  assert.deepEqual(answers.slice(26), [
    { err: 'Command window.maximise not allowed by ACL' }, { err: 'Command updater.check not allowed by ACL' },
  ]);
});

test('path operations and the base folders', async () => {
  const home = freshHome();
  const runtime = path.join(scratch(), 'run');
  // Where the user's own folders are, as xdg-user-dirs writes it.
  const userDirs = { MUSIC: 'Music', VIDEOS: 'Videos', PUBLICSHARE: 'Public', TEMPLATES: 'Templates', DOCUMENTS: 'Docs' };
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'),
    Object.entries(userDirs).map(([k, v]) => `XDG_${k}_DIR="$HOME/${v}"\n`).join(''));
  const app = 'org.zazuv.desktop';
  const cases = [
    [call('path.join', { paths: ['a', 'b/', '../c', 'd.txt'] }), ok('a/c/d.txt')],
    [call('path.normalise', { path: '/x/./y//z/../w/' }), ok('/x/y/w')],
    [call('path.base_name', { path: '/x/y/book.md' }), ok('book.md')],
    [call('path.base_name', { path: '/x/y/book.md', ext: '.md' }), ok('book')],
    [call('path.folder_name', { path: '/x/y/book.md' }), ok('/x/y')],
    [call('path.extension', { path: '/x/y/book.tar.gz' }), ok('gz')],
    [call('path.extension', { path: '/x/y/README' }), ok('')],
    [call('path.is_absolute', { path: '/x' }), ok(true)],
    [call('path.is_absolute', { path: 'x/y' }), ok(false)],
    [call('path.resolve', { paths: ['/base', 'sub', '..', 'f'] }), ok('/base/f')],
    [call('path.resolve_base_folder', { folder: 'home' }), ok(home)],
    [call('path.resolve_base_folder', { folder: 'config' }), ok(path.join(home, '.config'))],
    [call('path.resolve_base_folder', { folder: 'data' }), ok(path.join(home, '.local/share'))],
    [call('path.resolve_base_folder', { folder: 'local_data' }), ok(path.join(home, '.local/share'))],
    [call('path.resolve_base_folder', { folder: 'cache' }), ok(path.join(home, '.cache'))],
    [call('path.resolve_base_folder', { folder: 'app_data', path: 'x.json' }), ok(path.join(configDir(home), 'x.json'))],
    [call('path.resolve_base_folder', { folder: 'app_config' }), ok(configDir(home))],
    [call('path.resolve_base_folder', { folder: 'app_log' }), ok(configDir(home))],
    [call('path.resolve_base_folder', { folder: 'app_local_data' }), ok(path.join(home, '.local/share', app))],
    [call('path.resolve_base_folder', { folder: 'app_cache', path: 'a/../b' }), ok(path.join(home, '.cache', app, 'b'))],
    [call('path.resolve_base_folder', { folder: 'temp' }), ok(os.tmpdir())],
    [call('path.resolve_base_folder', { folder: 'font' }), ok(path.join(home, '.local/share/fonts'))],
    [call('path.resolve_base_folder', { folder: 'executable' }), ok(path.join(home, '.local/bin'))],
    [call('path.resolve_base_folder', { folder: 'runtime' }), ok(runtime)],
    [call('path.resolve_base_folder', { folder: 'resource' }), ok(path.dirname(EXE))],
    [call('path.resolve_base_folder', { folder: 'audio' }), ok(path.join(home, 'Music'))],
    [call('path.resolve_base_folder', { folder: 'video' }), ok(path.join(home, 'Videos'))],
    [call('path.resolve_base_folder', { folder: 'public' }), ok(path.join(home, 'Public'))],
    [call('path.resolve_base_folder', { folder: 'template' }), ok(path.join(home, 'Templates'))],
    [call('path.resolve_base_folder', { folder: 'documents', path: 'book' }), ok(path.join(home, 'Docs', 'book'))],
  ];
  const refusals = [
    [call('path.folder_name', { path: '/' }), /no parent folder/],
    [call('path.resolve_base_folder', { folder: 'nowhere' }), /"nowhere" is not a base folder/],
    [call('path.join', { paths: 'a' }), /invalid args `paths`/],
    [call('path.resolve_base_folder', { folder: 'app_data', path: '../escape.json' }), /invalid args `path`: "\.\.\/escape\.json" leaves its base folder/],
    [call('path.resolve_base_folder', { folder: 'home', path: 'a/../../b' }), /leaves its base folder/],
    [call('path.resolve_base_folder', { folder: 'home', path: '..' }), /leaves its base folder/],
    [call('path.resolve_base_folder', { folder: 'home', path: '/etc/passwd' }), /"\/etc\/passwd" is not a relative path/],
    // No user-dirs entry and no fallback: the desktop names none.
    [call('path.resolve_base_folder', { folder: 'downloads' }), /this desktop names no downloads folder/],
  ];
  const answers = await callsIn(home, [...cases.map(([c]) => c), ...refusals.map(([c]) => c)],
    { env: { XDG_RUNTIME_DIR: runtime } });
  cases.forEach(([c, want], i) => assert.deepEqual(answers[i], want, JSON.stringify(c)));
  refusals.forEach(([c, want], i) => assert.match(answers[cases.length + i].err ?? '', want, JSON.stringify(c)));
});

test('file and message dialogs are built from what the page asks, and refuse what they cannot show', async () => {
  const home = freshHome();
  const dir = path.join(scratch(), 'books');
  fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'draft.md'), '# Draft\n');
  const md = { name: 'Markdown', extensions: ['md', 'markdown'] };
  const shown = [
    call('dialog.open', { filters: [md, { name: 'All files', extensions: ['*'] }], defaultPath: path.join(dir, 'draft.md'), multiple: true, title: 'Open a chapter' }),
    call('dialog.save', { defaultPath: path.join(dir, 'book.md'), canCreateDirectories: false, filters: [{ name: 'Word', extensions: ['.docx'] }] }),
    call('dialog.save', { defaultPath: 'Untitled.md' }),
    call('dialog.open', { directory: true, defaultPath: path.join(dir, 'sub'), canCreateDirectories: true }),
    call('dialog.message', { message: 'Delete the scene?', kind: 'warning', buttons: 'ok_cancel', okLabel: '_Delete', cancelLabel: '_Keep' }),
    call('dialog.message', { message: 'Saved.' }),
    call('dialog.message', { message: 'Replace it?', buttons: 'yes_no', kind: 'error', title: 'Replace', okLabel: 'Replace' }),
  ];
  const refusals = [
    [call('dialog.open', { directory: true, filters: [md] }), /invalid args `filters`: a dialog that chooses folders shows no file-type filters/],
    [call('dialog.save', { multiple: true }), /invalid args `multiple`: a save dialog chooses one file/],
    [call('dialog.open', { canCreateDirectories: true }), /invalid args `canCreateDirectories`: a dialog that opens files cannot make folders/],
    [call('dialog.save', { defaultPath: path.join(dir, 'missing', 'x.md') }), /invalid args `defaultPath`: the folder of .*missing\/x\.md" does not exist/],
    [call('dialog.save', { defaultPath: 'a/b.md' }), /invalid args `defaultPath`: "a\/b\.md" is not an absolute path/],
    [call('dialog.open', { filters: [{ name: 'None', extensions: [] }] }), /the filter "None" names no extensions/],
    [call('dialog.open', { filters: [{ extensions: ['md'] }] }), /every filter needs a name/],
    [call('dialog.open', { filters: [{ name: 'Odd', extensions: ['m/d'] }] }), /"m\/d" is not a file extension/],
    [call('dialog.open', { wobble: 1 }), /invalid args `wobble`: an open dialog has no such setting/],
    [call('dialog.message', { message: 'x', cancelLabel: 'No' }), /invalid args `cancelLabel`: a message with only an OK button has no cancel button/],
    [call('dialog.message', { message: 'x', buttons: 'ok_cancel', yesLabel: 'Y' }), /invalid args `yesLabel`/],
    [call('dialog.message', { message: 'x', buttons: 'maybe' }), /"maybe" is not ok, ok_cancel or yes_no/],
    [call('dialog.message', { message: 'x', kind: 'question' }), /"question" is not info, warning or error/],
    [call('dialog.message', {}), /invalid args `message`: missing/],
  ];
  let dialogs = null;
  const answers = await callsIn(home, [...shown, ...refusals.map(([c]) => c)], {
    whileRunning: (d) => { dialogs = jsonLines(d, 'dialogs.jsonl'); },
  });
  // The test build describes each dialog instead of waiting for a person,
  // and answers as cancelled.
  assert.deepEqual(answers.slice(0, shown.length), [ok(null), ok(null), ok(null), ok(null), ok(false), ok(false), ok(false)]);
  refusals.forEach(([c, want], i) => assert.match(answers[shown.length + i].err ?? '', want, JSON.stringify(c)));
  assert.equal(dialogs.length, shown.length, JSON.stringify(dialogs));
  const [open, save, bare, folder, confirm, plain, ask] = dialogs;
  assert.deepEqual(open, {
    action: 'open', title: 'Open a chapter', multiple: true, createFolders: true, overwriteConfirmation: false,
    folder: dir, name: null, selected: path.join(dir, 'draft.md'),
    filters: [{ name: 'Markdown', patterns: ['*.[mM][dD]', '*.[mM][aA][rR][kK][dD][oO][wW][nN]'] }, { name: 'All files', patterns: ['*'] }],
  });
  assert.deepEqual(save, {
    action: 'save', title: 'Zazuv', multiple: false, createFolders: false, overwriteConfirmation: true,
    folder: dir, name: 'book.md', selected: null, filters: [{ name: 'Word', patterns: ['*.[dD][oO][cC][xX]'] }],
  });
  assert.equal(bare.name, 'Untitled.md');
  assert.deepEqual([folder.action, folder.folder, folder.createFolders, folder.filters], ['folder', path.join(dir, 'sub'), true, []]);
  assert.deepEqual(confirm, { kind: 'warning', title: 'Zazuv', message: 'Delete the scene?', buttons: { ok: '_Delete', cancel: '_Keep' } });
  assert.deepEqual(plain, { kind: 'info', title: 'Zazuv', message: 'Saved.', buttons: { ok: '_OK' } });
  assert.deepEqual(ask, { kind: 'error', title: 'Replace', message: 'Replace it?', buttons: { yes: 'Replace', no: '_No' } });
});

// Debian's own python3, which has the GObject bindings the setup installs.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// A helper script of this folder on the session bus, once it says "ready".
async function busHelper(script, args) {
  const child = spawn(python, [path.join(import.meta.dirname, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  child.out = '';
  child.stdout.on('data', (d) => { child.out += d; });
  await waitFor(() => child.out.includes('ready') || child.exitCode !== null, script, 20000);
  assert.ok(child.out.includes('ready'), `${script} did not start`);
  return child;
}

test('the theme follows the desktop\'s colour scheme, and an event emitted to a target reaches only the window it names', async () => {
  const home = freshHome();
  // GNOME's setting lives in a file of the test's home, not in the
  // session's dconf.
  const env = { GSETTINGS_BACKEND: 'keyfile' };
  const gnome = (value) => {
    const e = { ...process.env, HOME: home, ...env };
    delete e.XDG_CONFIG_HOME;
    execFileSync('gsettings', ['set', 'org.gnome.desktop.interface', 'color-scheme', value], { env: e });
  };
  gnome('prefer-light');
  const portal = await busHelper('fake_portal.py', ['1']);
  const sent = [];
  try {
    const themes = (d) => jsonLines(d, 'sent.jsonl').filter((e) => e.event === 'zazuv://theme-changed').map((e) => e.payload);
    const answers = await callsIn(home, [
      call('window.theme'),
      call('event.emit_to', { target: 'main', event: 'to-main', payload: { n: 1 } }),
      call('event.emit_to', { target: 'other', event: 'to-other' }),
      call('event.emit_to', { target: { kind: 'WebviewWindow', label: 'main' }, event: 'to-webview-window' }),
      call('event.emit_to', { target: { kind: 'Window', label: 'other' }, event: 'to-other-window' }),
      call('event.emit_to', { target: { kind: 'App' }, event: 'to-app' }),
      call('event.emit_to', { target: { kind: 'Any' }, event: 'to-any' }),
      call('event.emit', { event: 'to-all', payload: 'x' }),
      call('event.emit_to', { target: { kind: 'Nope', label: 'main' }, event: 'never' }),
      call('event.emit_to', { target: { kind: 'Window' }, event: 'never' }),
      call('event.emit_to', { event: 'never' }),
    ], {
      env,
      whileRunning: async (d) => {
        // The portal says light: the window follows it.
        portal.stdin.write('2\n');
        await waitFor(() => themes(d).length >= 1, 'the theme to change to light', 20000);
        // No preference: GNOME's own setting (light) counts, which is no
        // change; then GNOME's turns dark.
        portal.stdin.write('0\n');
        await waitFor(() => portal.out.includes('set 0'), 'the portal to say no preference', 20000);
        gnome('prefer-dark');
        await waitFor(() => themes(d).length >= 2, 'the theme to change to dark', 20000);
        sent.push(...jsonLines(d, 'sent.jsonl'));
      },
    });
    // The portal's dark counts before GNOME's light.
    assert.deepEqual(answers[0], ok('dark'));
    assert.deepEqual(answers.slice(1, 8), Array(7).fill(ok(null)));
    assert.match(answers[8].err, /invalid args `target`: "Nope" is not a kind of event target/);
    assert.match(answers[9].err, /invalid args `target`: a Window target names no label/);
    assert.match(answers[10].err, /invalid args `target`: missing/);
    assert.deepEqual(sent.filter((e) => e.event.startsWith('to-')), [
      { event: 'to-main', payload: { n: 1 } }, { event: 'to-webview-window', payload: null },
      { event: 'to-any', payload: null }, { event: 'to-all', payload: 'x' },
    ]);
    assert.deepEqual(sent.filter((e) => e.event === 'zazuv://theme-changed').map((e) => e.payload), ['light', 'dark']);

    // A portal of before ReadOne answers by Read, whose value is wrapped
    // once more: light, against GNOME's dark.
    portal.stdin.write('2\nold\n');
    await waitFor(() => portal.out.includes('old'), 'the portal to know Read only', 20000);
    assert.deepEqual(await callsIn(home, [call('window.theme')], { env }), [ok('light')]);
  } finally {
    portal.kill();
  }
});

test('images decode with the program\'s codecs and are freed by resources.close', async () => {
  const home = freshHome();
  const png = path.join(scratch(), 'two.png');
  execFileSync('convert', ['-size', '1x1', 'xc:rgba(255,0,0,1)', 'xc:rgba(0,0,255,0.5)', 'xc:rgb(0,255,0)',
    '+append', `PNG32:${png}`]);
  // ImageMagick's own reading of the same file, as raw RGBA.
  const want = [...execFileSync('convert', [png, '-depth', '8', 'rgba:-'])];
  const bytes = [...fs.readFileSync(png)];
  const answers = await callsIn(home, [
    call('image.from_path', { path: png }),
    call('image.size', { rid: 1 }),
    call('image.pixels', { rid: 1 }),
    call('image.from_bytes', { bytes }),
    call('image.pixels', { rid: 2 }),
    call('image.new', { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1 }),
    call('image.size', { rid: 3 }),
    call('image.new', { rgba: [1, 2, 3], width: 2, height: 1 }),
    call('image.from_bytes', { bytes: [1, 2, 3, 4] }),
    call('image.from_path', { path: path.join(home, 'missing.png') }),
    call('resources.close', { rid: 1 }),
    call('image.size', { rid: 1 }),
    call('image.size', { rid: 42 }),
    call('store.load', { path: 's.json' }),
    call('image.size', { rid: 4 }),
  ]);
  assert.deepEqual(answers.slice(0, 7), [
    ok(1), ok({ width: 3, height: 1 }), ok(want), ok(2), ok(want), ok(3), ok({ width: 2, height: 1 }),
  ]);
  assert.match(answers[7].err, /take 8 bytes, not 3/);
  assert.match(answers[8].err, /no picture/);
  assert.match(answers[9].err, /missing\.png/);
  assert.deepEqual(answers[10], ok(null));
  assert.match(answers[11].err, /resource 1 does not exist \(unknown or closed\)/);
  assert.match(answers[12].err, /resource 42 does not exist/);
  assert.deepEqual(answers[13], ok(4));
  assert.match(answers[14].err, /resource 4 is not an image but a store/);
});

test('a menu is built, read back, shown at the pointer and set as the window\'s menu bar', async () => {
  const home = freshHome();
  const spec = {
    kind: 'Menu', id: 'main-menu', items: [
      { id: 'open', text: '_Open', accelerator: 'CmdOrCtrl+O' },
      { kind: 'Check', id: 'wrap', text: 'Wrap', checked: true },
      { kind: 'Predefined', item: 'separator' },
      { kind: 'Icon', id: 'pic', text: 'Picture', icon: 'document-open' },
      { kind: 'Submenu', id: 'more', text: 'More', items: [{ id: 'x', text: 'X', enabled: false }] },
    ],
  };
  let popup = null;
  const answers = await callsIn(home, [
    call('menu.new', spec), // rid 1; its items are 2..7
    call('menu.items', { rid: 1 }),
    call('menu.set_text', { rid: 2, text: 'Open…' }),
    call('menu.text', { rid: 2 }),
    call('menu.set_checked', { rid: 3, checked: false }),
    call('menu.is_checked', { rid: 3 }),
    call('menu.set_enabled', { rid: 5, enabled: false }),
    call('menu.is_enabled', { rid: 5 }),
    call('menu.set_accelerator', { rid: 2, accelerator: 'Ctrl+Shift+Q' }),
    call('menu.set_accelerator', { rid: 2, accelerator: 'Ctrl+Nope+Q' }),
    call('menu.is_checked', { rid: 2 }),
    call('menu.get', { rid: 1, id: 'more' }),
    call('menu.remove_at', { rid: 1, position: 2 }),
    call('menu.append', { rid: 1, items: [{ id: 'last', text: 'Last' }] }),
    call('menu.insert', { rid: 1, items: [{ rid: 3 }], position: 0 }),
    call('menu.popup', { rid: 1 }),
    call('webview.position'),
    call('menu.set_as_window_menu', { rid: 1 }),
    call('webview.position'),
    call('menu.create_default'),
    call('menu.new', { kind: 'Wobble' }),
    call('menu.set_text', { rid: 99, text: 'x' }),
  ], {
    whileRunning: (d, a) => { assert.deepEqual(a[15], ok(null)); popup = JSON.parse(fs.readFileSync(d.file('popup.json'), 'utf8')); },
  });
  assert.deepEqual(answers[0], ok({ rid: 1, id: 'main-menu' }));
  assert.deepEqual(answers[1].ok.map((i) => [i.rid, i.id, i.kind, i.text]), [
    [2, 'open', 'MenuItem', '_Open'], [3, 'wrap', 'Check', 'Wrap'], [4, answers[1].ok[2].id, 'Predefined', ''],
    [5, 'pic', 'Icon', 'Picture'], [6, 'more', 'Submenu', 'More'],
  ]);
  assert.equal(answers[1].ok[0].accelerator, 'CmdOrCtrl+O');
  assert.equal(answers[1].ok[1].checked, true);
  assert.deepEqual(answers[1].ok[4].items.map((i) => [i.rid, i.id, i.enabled]), [[7, 'x', false]]);
  assert.deepEqual(answers.slice(2, 9), [ok(null), ok('Open…'), ok(null), ok(false), ok(null), ok(false), ok(null)]);
  assert.match(answers[9].err, /is not an accelerator/);
  assert.match(answers[10].err, /not a check item/);
  assert.equal(answers[11].ok.id, 'more');
  assert.equal(answers[12].ok.kind, 'Predefined');
  assert.deepEqual(answers.slice(13, 16), [ok(null), ok(null), ok(null)]);
  // What GTK shows: the GtkMenu's own items (the check item moved first).
  assert.equal(popup.length, 6);
  assert.deepEqual(popup.map((i) => i.sensitive), [true, true, true, false, true, true]);
  assert.deepEqual(popup.map((i) => i.active ?? null), [false, null, false, null, null, null]);
  assert.deepEqual(popup.map((i) => i.submenu), [false, false, false, false, true, false]);
  // The menu bar takes its place above the web view.
  assert.deepEqual(answers[16], ok({ x: 0, y: 0 }));
  assert.deepEqual(answers[17], ok(null));
  assert.equal(answers[18].ok.x, 0);
  assert.ok(answers[18].ok.y > 0, JSON.stringify(answers[18]));
  assert.equal(answers[19].ok.id.length > 0, true);
  assert.match(answers[20].err, /"Wobble" is not a kind of menu item/);
  assert.match(answers[21].err, /resource 99 does not exist/);
});

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8' }).trim();
}

test('the tray says there is none without a watcher, registers its item with one, and tells the page of clicks, scrolls and its About item', async () => {
  const home = freshHome();
  const none = await callsIn(home, [call('tray.new', { id: 'z' }), call('tray.get_by_id', { id: 'z' })]);
  assert.deepEqual(none, [{ err: 'no tray on this desktop: no StatusNotifierWatcher is on the session bus' }, ok(null)]);

  const log = path.join(scratch(), 'items');
  const watcher = spawn(python, [path.join(import.meta.dirname, 'sni_watcher.py'), log], { stdio: ['ignore', 'pipe', 'inherit'] });
  let ready = false;
  watcher.stdout.on('data', (d) => { if (String(d).includes('ready')) ready = true; });
  try {
    await waitFor(() => ready, 'the StatusNotifierWatcher', 20000);
    const png = [...execFileSync('convert', ['-size', '2x2', 'xc:red', 'PNG32:-'])];
    let props = null;
    const answers = await callsIn(home, [
      call('menu.new', { items: [{ id: 'show', text: 'Show' }] }),
      call('image.from_bytes', { bytes: png }),
      call('tray.new', { id: 'zazuv-tray', menu: 1, tooltip: 'Writing', icon: 3 }),
      call('tray.new', { id: 'zazuv-tray' }),
      call('tray.get_by_id', { id: 'zazuv-tray' }),
      call('tray.set_title', { rid: 4, title: 'Chapter 3' }),
      call('tray.set_icon_as_template', { rid: 4, asTemplate: true }),
      call('tray.set_menu_on_left_click', { rid: 4, onLeft: false }),
      call('tray.set_menu', { rid: 4, menu: 1 }),
      call('tray.set_temp_folder', { rid: 4, path: 'relative' }),
      call('tray.set_visible', { rid: 4, visible: true }),
      call('menu.append', { rid: 1, items: [{ kind: 'Predefined', item: 'about' }] }),
      call('app.version'),
    ], {
      whileRunning: async (d) => {
        await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').trim(), 'the item to register', 20000);
        const [name, obj] = fs.readFileSync(log, 'utf8').trim().split('\n')[0].split(' ');
        const get = (p) => gdbus('--dest', name, '--object-path', obj, '--method', 'org.freedesktop.DBus.Properties.Get',
          'org.kde.StatusNotifierItem', p);
        await waitFor(() => get('Title').includes('Writing'), 'the tooltip as the item title', 10000);
        props = { id: get('Id'), status: get('Status'), icon: get('IconName'), path: get('IconThemePath'), menu: get('Menu') };
        // The icon is the picture, written where the host reads it.
        const icon = props.icon.match(/'([^']+)'/)[1];
        const folder = props.path.match(/'([^']+)'/)[1];
        props.size = execFileSync('identify', ['-format', '%wx%h', path.join(folder, `${icon}.png`)], { encoding: 'utf8' });

        // What a tray host sends on clicks and scrolls. The indicator has no
        // Activate of its own and says so, which makes a host open the menu.
        const item = (method, ...args) => gdbus('--dest', name, '--object-path', obj, '--method',
          `org.kde.StatusNotifierItem.${method}`, ...args);
        assert.throws(() => execFileSync('gdbus', ['call', '--session', '--dest', name, '--object-path', obj, '--method',
          'org.kde.StatusNotifierItem.Activate', '10', '20'], { stdio: 'pipe' }), /UnknownMethod|No such method/);
        item('SecondaryActivate', '3', '4');
        item('Scroll', '2', 'vertical');
        await waitFor(() => jsonLines(d, 'sent.jsonl').filter((e) => e.event === 'zazuv://tray').length >= 3, 'the tray events', 10000);
        props.events = jsonLines(d, 'sent.jsonl').filter((e) => e.event === 'zazuv://tray').map((e) => e.payload);

        // The menu's About item, chosen through the host's menu.
        const menuPath = props.menu.match(/'([^']+)'/)[1];
        const menu = (method, ...args) => gdbus('--dest', name, '--object-path', menuPath, '--method',
          `com.canonical.dbusmenu.${method}`, '--', ...args);
        const about = menu('GetLayout', '0', '-1', '[]').match(/\((\d+), \{[^}]*'label': <'About Zazuv'>/);
        assert.ok(about, 'the About item is in the tray menu');
        menu('Event', about[1], 'clicked', '<int32 0>', '0');
        await waitFor(() => jsonLines(d, 'dialogs.jsonl').length >= 1, 'the About dialog', 10000);
        props.about = jsonLines(d, 'dialogs.jsonl')[0];
      },
    });
    assert.deepEqual(answers.slice(0, 3).map((a) => a.ok !== undefined), [true, true, true], JSON.stringify(answers));
    assert.deepEqual(answers[2], ok({ rid: 4, id: 'zazuv-tray' }));
    assert.match(answers[3].err, /exists already/);
    assert.deepEqual(answers.slice(4, 9), [ok(4), ok(null), ok(null), ok(null), ok(null)]);
    assert.match(answers[9].err, /not an absolute path/);
    assert.deepEqual(answers.slice(10, 12), [ok(null), ok(null)]);
    assert.match(props.id, /zazuv-tray/);
    assert.match(props.status, /Active/);
    assert.match(props.menu, /objectpath/);
    assert.equal(props.size, '2x2');
    assert.deepEqual(props.events, [
      { id: 'zazuv-tray', type: 'Click', button: 'Left', buttonState: 'Up', position: { x: 10, y: 20 } },
      { id: 'zazuv-tray', type: 'Click', button: 'Middle', buttonState: 'Up', position: { x: 3, y: 4 } },
      { id: 'zazuv-tray', type: 'Scroll', delta: 2, direction: 'down' },
    ]);
    assert.deepEqual(props.about, { about: { name: 'Zazuv', version: answers[12].ok, icon: 'org.zazuv.desktop' } });
  } finally {
    watcher.kill();
  }
});
