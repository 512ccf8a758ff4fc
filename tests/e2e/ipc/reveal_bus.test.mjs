// Revealing files through zazuv-ipc, inside a session bus of its own: a
// fake file manager on the bus is asked to show the item selected, with the
// item's file URI; with no file manager on the bus the containing folder
// goes to the desktop's opener (the recording xdg-open first on PATH).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Ipc, scratch } from './ipc.mjs';

const work = scratch('zazuv-reveal-');
const fmLog = path.join(work, 'file-manager.log');
const openerLog = path.join(work, 'opener.log');
const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// A name with a blank, a '#' and a non-ASCII letter, which the URI escapes.
const out = path.join(work, 'out folder');
const file = path.join(out, 'Bók #1.epub');

let fm;
async function startFileManager() {
  const py = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  fm = spawn(py, [path.resolve('fake-file-manager'), fmLog], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    fm.stdout.on('data', (d) => d.toString().includes('ready') && resolve());
    fm.on('exit', (code) => reject(new Error(`fake file manager ended (${code})`)));
  });
}
async function stopFileManager() {
  if (!fm || fm.exitCode !== null) return;
  const ended = new Promise((resolve) => fm.on('exit', resolve));
  fm.kill('SIGTERM');
  await ended;
}

// The opener logs asynchronously: nothing waits for it.
async function openerLines(count) {
  for (let i = 0; i < 100 && read(openerLog).split('\n').filter(Boolean).length < count; i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  return read(openerLog).split('\n').filter(Boolean);
}

function start(env = {}) {
  return Ipc.start({
    home: path.join(work, 'home'),
    env: {
      PATH: `${path.resolve('fake-browser')}:${process.env.PATH}`,
      FAKE_BROWSER_MODE: 'ignore',
      FAKE_BROWSER_LOG: openerLog,
      ...env,
    },
  });
}

before(() => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'runs inside a session bus of its own');
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(file, 'epub');
});
after(stopFileManager);

describe('reveal', () => {
  test('asks the file manager on the session bus to show the item selected', async () => {
    await startFileManager();
    const ipc = start();
    assert.equal(await ipc.ok('compile_reveal', { path: file }), null);
    // A folder is revealed like a file; "/a/b/" names b.
    assert.equal(await ipc.ok('compile_reveal', { path: out + '/' }), null);
    assert.deepEqual(await ipc.err('compile_reveal', { path: path.join(out, 'missing.epub') }), {
      kind: 'not_found',
      message: `not found: ${path.join(out, 'missing.epub')}`,
    });
    assert.equal((await ipc.err('compile_reveal', { path: 'relative.epub' })).kind, 'invalid');

    const root = path.join(work, 'book');
    await ipc.ok('project_create', { path: root, title: 'Notes' });
    await ipc.ok('research_note_create', { title: 'Town history' });
    assert.equal(await ipc.ok('research_reveal', { path: 'research/Town history.md' }), null);
    assert.equal(await ipc.close(), 0);

    const uri = (p) => pathToFileURL(p).href;
    assert.ok(uri(file).includes('%20') && uri(file).includes('%23'), uri(file));
    assert.deepEqual(read(fmLog).split('\n').filter(Boolean), [
      `ShowItems ${uri(file)}`,
      `ShowItems ${uri(out)}`,
      `ShowItems ${uri(fs.realpathSync(path.join(root, 'research', 'Town history.md')))}`,
    ]);
    assert.equal(read(openerLog), '');
  });

  test('without a file manager the containing folder goes to the opener', async () => {
    await stopFileManager();
    fs.rmSync(fmLog, { force: true });
    // A chatty opener: what it prints (before it logs) never reaches the
    // answer lines, which the harness reads as JSON.
    const ipc = start({ FAKE_BROWSER_STDOUT: 'Opening in existing browser session.' });
    assert.equal(await ipc.ok('compile_reveal', { path: file }), null);
    assert.deepEqual(await openerLines(1), [`open ${out}`]);
    assert.equal(await ipc.ok('compile_reveal', { path: out }), null);
    assert.deepEqual(await openerLines(2), [`open ${out}`, `open ${work}`]);
    assert.equal(await ipc.close(), 0);
    assert.equal(read(fmLog), '');
    assert.ok(ipc.lines.every((l) => 'ok' in l || 'err' in l || 'event' in l));
  });
});
