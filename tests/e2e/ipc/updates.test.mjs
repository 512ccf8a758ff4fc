// The self-update through zazuv-ipc against a fake release server on
// loopback: the check's gates, the download with its progress, the
// signature check before anything runs, the installer started from a
// private folder, the restart note across a restart, the refusals, and the
// clean-up of old installer folders.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, appDirs, scratch } from './ipc.mjs';
import { startServer, writeTestSettings } from './fakes.mjs';

const work = scratch();
const RUNNING = '0.1.0-beta.1';

function makeKey(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  execFileSync('minisign', ['-G', '-W', '-q', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return {
    pub: fs.readFileSync(path.join(dir, 'key.pub')).toString('base64'),
    sign(bytes, comment, legacy = false) {
      const file = path.join(dir, `payload-${Math.random()}`);
      fs.writeFileSync(file, bytes);
      execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), ...(legacy ? ['-l'] : []), '-t', comment,
        '-m', file, '-x', `${file}.minisig`], { stdio: ['ignore', 'ignore', 'pipe'] });
      return fs.readFileSync(`${file}.minisig`).toString('base64');
    },
  };
}

const key = makeKey('key');
const otherKey = makeKey('other');
const marker = path.join(work, 'installed.txt');
const installer = Buffer.from(`#!/bin/sh\necho "$@" > '${marker}'\n`);
const FILE = 'zazuv-ai_2.0.0_amd64.run';
const comment = (file = FILE, version = '2.0.0') => `file:${file}\tversion:${version}`;

let server;
let release;  // what /alpha-ai.json answers: { status, body } or a function (res)
const files = new Map();  // path -> (res) => void

function doc(extra = {}) {
  const { version = '2.0.0', file = FILE, signature = key.sign(installer, comment()), ...rest } = extra;
  return JSON.stringify({ version, notes: 'Faster binder.', pub_date: '2026-03-01T10:00:00+01:00',
    platforms: { 'linux-x86_64': { url: server.url(`/dl/${file}`), signature } }, ...rest });
}

before(async () => {
  server = await startServer({
    handler: (req, res) => {
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/alpha-ai.json') {
        if (typeof release === 'function') return release(res);
        res.writeHead(release.status ?? 200, { 'Content-Type': 'application/json' });
        return res.end(release.body);
      }
      const serve = files.get(url.pathname);
      if (serve) return serve(res);
      res.writeHead(404);
      res.end();
    },
  });
  const serveInstaller = (res) => {
    res.writeHead(200, { 'Content-Length': installer.length });
    res.end(installer);
  };
  files.set(`/dl/${FILE}`, serveInstaller);
  files.set('/dl/zazuv_2.0.0_amd64.run', serveInstaller);
});
after(() => server.close());

function start({ endpoint = server.url('/alpha-ai.json'), env = {}, home } = {}) {
  const tmp = scratch('zazuv-update-tmp-');
  const settings = writeTestSettings(path.join(work, `s-${Math.random()}.json`),
    { update_endpoint: endpoint, update_pubkey: key.pub });
  const ipc = Ipc.start({ home, env: { ZAZUV_TEST_SETTINGS: settings, TMPDIR: tmp, ...env } });
  ipc.tmp = tmp;
  return ipc;
}

const updateFile = (ipc) => JSON.parse(fs.readFileSync(path.join(appDirs(ipc.home).config, 'update.json'), 'utf8'));
const requests = (p) => server.requests.filter((r) => r.url === p).length;

async function settled(ipc) {
  for (let i = 0; i < 1200; i++) {
    const s = await ipc.ok('update_status', {});
    if (s.state !== 'downloading') return s;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('the download did not end');
}

async function checkAndSettle(ipc) {
  const first = await ipc.ok('update_check', { manual: true });
  if (first.state !== 'downloading') return first;
  for (let i = 0; i < 1200; i++) {
    const s = await ipc.ok('update_status', {});
    if (s.state !== 'downloading') return s;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('the download did not end');
}

describe('update check and download', () => {
  test('an automatic check waits for the note; a manual one downloads, verifies and installs', async () => {
    release = { body: doc() };
    fs.rmSync(marker, { force: true });
    const ipc = start();
    const before = requests('/alpha-ai.json');
    const idle = await ipc.ok('update_check', { manual: false });
    assert.equal(idle.state, 'idle');
    assert.equal(idle.checked_at, null);
    assert.equal(requests('/alpha-ai.json'), before, 'no request while the note is unseen');

    const set = await ipc.ok('update_settings_set', { patch: { note_seen: true } });
    assert.deepEqual(set.settings, { auto: true, note_seen: true });
    assert.deepEqual(updateFile(ipc), { auto: true, note_seen: true, checked_at: null, last_found: null, restart: null });

    const started = await ipc.ok('update_check', { manual: false });
    assert.equal(started.state, 'downloading');
    assert.deepEqual(started.offer, { version: '2.0.0', notes: null, pub_date: '2026-03-01T09:00:00+00:00' });
    assert.match(started.checked_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
    const waited = await ipc.waitForEvent('zazuv://update-changed', { state: 'ready' }, 10000);
    assert.equal(waited.waited, 'zazuv://update-changed');
    const ready = await ipc.ok('update_status', {});
    assert.equal(ready.state, 'ready');
    assert.equal(ready.offer.notes, 'Faster binder.');
    assert.deepEqual(ready.progress, { downloaded: installer.length, total: installer.length });
    const states = ipc.events.filter((e) => e.event === 'zazuv://update-changed').map((e) => e.payload.state);
    assert.deepEqual([...new Set(states)], ['idle', 'checking', 'downloading', 'ready']);
    assert.equal(updateFile(ipc).last_found, '2.0.0');
    assert.ok(!fs.existsSync(marker), 'nothing runs before the install');
    assert.equal((await ipc.ok('update_check', { manual: true })).state, 'ready', 'no check while ready');

    // The installer takes over: the open project is closed, the program
    // ends, the installer ran from a private folder, and the restart note
    // waits for the next start.
    const book = path.join(scratch(), 'book');
    await ipc.ok('project_create', { path: book, title: 'Book' });
    ipc.post('update_install', {});
    const exit = await ipc.exited;
    assert.equal(exit.code, 0);
    for (let i = 0; i < 1200 && !fs.existsSync(marker); i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(fs.readFileSync(marker, 'utf8'), '--passive\n');
    const folders = fs.readdirSync(ipc.tmp).filter((n) => /^Zazuv-[0-9a-f]+-updater-/.test(n));
    assert.equal(folders.length, 1);
    assert.equal(fs.statSync(path.join(ipc.tmp, folders[0])).mode & 0o777, 0o700);
    assert.deepEqual(fs.readFileSync(path.join(ipc.tmp, folders[0], 'installer')), installer);
    const reopen = fs.realpathSync(book);
    const note = updateFile(ipc).restart;
    assert.deepEqual({ ...note, reopen: note.reopen && fs.realpathSync(note.reopen) }, { from: RUNNING, to: '2.0.0', reopen });

    const after = start({ home: ipc.home });
    const taken = await after.ok('update_take_restart', {});
    assert.deepEqual({ ...taken, reopen: fs.realpathSync(taken.reopen) }, { from: RUNNING, to: '2.0.0', ok: false, reopen });
    assert.equal(await after.ok('update_take_restart', {}), null);
    const file = updateFile(after);
    assert.equal(file.restart, null);
    assert.equal(file.last_found, '2.0.0', 'kept: the installed version is not the running one');
    assert.equal(await after.close(), 0);
  });

  test('refused releases run nothing and keep what was stored', async () => {
    fs.rmSync(marker, { force: true });
    const big = (res) => {
      res.writeHead(200, { 'Content-Length': 70000000 });
      res.write('x');
    };
    files.set('/dl/zazuv-ai_big.run', big);
    const cases = [
      ['another key', { body: doc({ signature: otherKey.sign(installer, comment()) }) }, 'failed', 'bad_signature'],
      ['a legacy signature', { body: doc({ signature: key.sign(installer, comment(), true) }) }, 'failed', 'bad_signature'],
      ['a signature for another version', { body: doc({ signature: key.sign(installer, comment(FILE, '1.9.0')) }) },
        'failed', 'bad_signature'],
      ['the other edition', { body: doc({ file: 'zazuv_2.0.0_amd64.run' }) }, 'failed', 'wrong_flavour'],
      ['an installer over the cap', { body: doc({ file: 'zazuv-ai_big.run' }) }, 'failed', 'download'],
      ['the running version', { body: doc({ version: RUNNING }) }, 'none', null],
      ['an older version', { body: doc({ version: '0.0.9' }) }, 'none', null],
      ['a document over its cap', { body: JSON.stringify({ version: '2.0.0', pad: 'x'.repeat(1 << 20) }) }, 'failed', 'bad_manifest'],
      ['no entry for this target', { body: JSON.stringify({ version: '2.0.0', platforms: {} }) }, 'failed', 'bad_manifest'],
      ['a server error', { status: 503, body: 'down' }, 'failed', 'server'],
    ];
    for (const [what, answer, state, failure] of cases) {
      release = answer;
      const ipc = start();
      await ipc.ok('update_settings_set', { patch: { note_seen: true } });
      const s = await checkAndSettle(ipc);
      assert.equal(s.state, state, what);
      assert.equal(s.failure, failure, what);
      assert.ok(!fs.existsSync(marker), what);
      const file = updateFile(ipc);
      assert.equal(file.last_found, null, what);
      assert.equal(typeof file.checked_at, 'string', what);
      assert.deepEqual(await ipc.err('update_install', {}), { kind: 'invalid', message: 'no update is ready to install' }, what);
      assert.equal(await ipc.close(), 0, what);
    }
    assert.ok(!fs.existsSync(marker));
  });

  test('no server: offline, and the check time is not recorded', async () => {
    const closed = await startServer({ handler: () => {} });
    const endpoint = closed.url('/alpha-ai.json');
    await closed.close();
    const ipc = start({ endpoint });
    const s = await ipc.ok('update_check', { manual: true });
    assert.equal(s.state, 'failed');
    assert.equal(s.failure, 'offline');
    assert.equal(updateFile(ipc).checked_at, null);
    assert.equal(await ipc.close(), 0);
  });

  test('turning auto off stops an automatic download, not a manual one', async () => {
    // The installer trickles in, one byte every 20 ms.
    let stop = false;
    files.set('/dl/zazuv-ai_slow.run', (res) => {
      res.writeHead(200, { 'Content-Length': installer.length });
      let i = 0;
      const timer = setInterval(() => {
        if (stop || i >= installer.length) {
          clearInterval(timer);
          return res.end();
        }
        res.write(installer.subarray(i, i + 1));
        i += 1;
      }, 20);
    });
    release = { body: doc({ file: 'zazuv-ai_slow.run', signature: key.sign(installer, comment('zazuv-ai_slow.run')) }) };
    for (const manual of [false, true]) {
      const ipc = start();
      await ipc.ok('update_settings_set', { patch: { note_seen: true } });
      assert.equal((await ipc.ok('update_check', { manual })).state, 'downloading');
      for (let i = 0; i < 1000; i++) {
        const s = await ipc.ok('update_status', {});
        if (s.progress?.downloaded > 0) break;
        await new Promise((r) => setTimeout(r, 10));
      }
      const set = await ipc.ok('update_settings_set', { patch: { auto: false } });
      assert.equal(set.settings.auto, false);
      // Only the status is read here: another check would start a download
      // of its own if it came before the stop had taken effect.
      const end = await settled(ipc);
      assert.equal(end.state, manual ? 'ready' : 'idle', `manual ${manual}`);
      assert.equal(end.failure, null);
      assert.equal(updateFile(ipc).last_found, '2.0.0');
      assert.equal(updateFile(ipc).auto, false);
      assert.equal(await ipc.close(), 0);
    }
    stop = true;
  });

  test('a long job running holds the installation back', async () => {
    fs.rmSync(marker, { force: true });
    release = { body: doc() };
    let clipStarted;
    const started = new Promise((resolve) => (clipStarted = resolve));
    files.set('/stall', () => clipStarted());  // never answers
    const ipc = start();
    assert.equal((await checkAndSettle(ipc)).state, 'ready');
    await ipc.ok('project_create', { path: path.join(scratch(), 'book'), title: 'Book' });
    const clip = ipc.sendTagged('web_clip', { url: server.url('/stall'), images: false, job: 5 }, 'clip');
    await started;
    assert.deepEqual(await ipc.err('update_install', {}), { kind: 'busy', message: 'a long job is still running' });
    assert.equal((await ipc.ok('update_status', {})).state, 'ready');
    assert.equal(updateFile(ipc).restart, null);
    assert.equal(await ipc.ok('web_clip_cancel', { job: 5 }), null);
    await clip;
    assert.ok(!fs.existsSync(marker));
    assert.equal(await ipc.close(), 0);
  });

  test('an installer that cannot start leaves the update installable', async () => {
    fs.rmSync(marker, { force: true });
    const notAProgram = Buffer.from('this is not a program\n');
    files.set('/dl/zazuv-ai_text.run', (res) => {
      res.writeHead(200);
      res.end(notAProgram);
    });
    release = { body: doc({ file: 'zazuv-ai_text.run', signature: key.sign(notAProgram, comment('zazuv-ai_text.run')) }) };
    const ipc = start();
    assert.equal((await checkAndSettle(ipc)).state, 'ready');
    for (let attempt = 0; attempt < 2; attempt++) {
      const s = await ipc.ok('update_install', {});
      assert.equal(s.state, 'ready');
      assert.equal(s.failure, 'install');
      assert.equal(updateFile(ipc).restart, null);
    }
    await ipc.stderrMatches(/update: the installer didn't start/);
    assert.equal(await ipc.close(), 0);
  });
});

describe('profiles and old installer folders', () => {
  test('with ZAZUV_PROFILE set, updates are disabled and old folders stay', async () => {
    release = { body: doc() };
    const tmp = scratch('zazuv-update-old-');
    const old = path.join(tmp, 'Zazuv-1a2b-updater-old');
    fs.mkdirSync(old);
    const hourAgo = new Date(Date.now() - 3600 * 1000);
    fs.utimesSync(old, hourAgo, hourAgo);
    const before = requests('/alpha-ai.json');
    const ipc = start({ env: { ZAZUV_PROFILE: '', TMPDIR: tmp } });
    const s = await ipc.ok('update_check', { manual: true });
    assert.equal(s.state, 'disabled');
    assert.equal(s.disabled, 'profile');
    assert.equal(requests('/alpha-ai.json'), before);
    assert.equal(await ipc.close(), 0);
    assert.ok(fs.existsSync(old));

    const plain = start({ env: { TMPDIR: tmp } });
    assert.equal((await plain.ok('update_status', {})).state, 'idle');
    for (let i = 0; i < 1200 && fs.existsSync(old); i++) await new Promise((r) => setTimeout(r, 25));
    assert.ok(!fs.existsSync(old));
    // The clean-up runs on a thread of its own and warns after the removal:
    // an end of input before the warning would end the program without it.
    await plain.stderrMatches(/update: removed 1 old update folder\(s\)/);
    assert.equal(await plain.close(), 0);
  });
});
