import { after, test } from 'node:test';
import http from 'node:http';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, SAMPLE, configDir, pixelAndSize, scratch, sleep, waitFor } from './desktop.mjs';

// A 1x1 PNG, served through zazuv-asset from the reopened project.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

// A HOME whose reopen record names a copy of the sample project with a
// picture in it, so the page's start-up reopens it.
function homeWithProject() {
  const work = scratch();
  const home = path.join(work, 'home');
  const book = path.join(work, 'book');
  fs.cpSync(SAMPLE, book, { recursive: true });
  fs.mkdirSync(path.join(book, 'pic'));
  fs.writeFileSync(path.join(book, 'pic', 'a.png'), PNG);
  fs.mkdirSync(configDir(home), { recursive: true });
  fs.writeFileSync(path.join(configDir(home), 'recent.json'), JSON.stringify({ reopen: { last: book } }));
  return { home, book };
}

// A local web server the page must not reach: on this desktop the
// plain-HTTP names other shells serve their schemes under are ordinary
// loopback addresses. Port 80 where it can be had (their own port),
// else any.
async function loopbackServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(`${req.headers.host}${req.url}`);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end('answered');
  });
  for (const port of [80, 0]) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
      });
      break;
    } catch (e) {
      if (port === 0) throw e;
    }
  }
  after(() => server.close());
  return { hits, port: server.address().port };
}

test('the window shows the interface, answers its page and hands a second start over', async () => {
  const project = homeWithProject();
  const { home } = project;
  const server = await loopbackServer();
  const suffix = server.port === 80 ? '' : `:${server.port}`;
  const loopback = [`http://127.0.0.1${suffix}/`, `http://ipc.localhost${suffix}/`, `http://zazuv-asset.localhost${suffix}/pic%2Fa.png`,
    'http://ipc.localhost/', 'http://zazuv-asset.localhost/pic%2Fa.png'];
  const first = new Desktop({ home, probes: { fetch: loopback } });
  const r = await first.report();

  // The frameless window at its configured size, painted in the
  // background colour.
  assert.deepEqual(r.window, { width: 1280, height: 820, decorated: false });
  assert.equal(pixelAndSize(first.file('window.png'), 600, 300), 'srgb(15,12,10) 1280x820');

  const page = r.page;
  assert.equal(page.title, 'Zazuv');
  assert.deepEqual(page.name, { ok: true, value: 'Zazuv' });
  assert.deepEqual(page.version, { ok: true, value: '0.1.0-beta.1' });
  // Commands round trip through the dispatcher, the unknown and the
  // refused ones with their texts.
  assert.deepEqual(page.capabilities, { ok: true, value: { sync: false } });
  assert.equal(page.startup.ok, true);
  assert.equal(page.startup.value.outcome, 'open');
  assert.equal(page.opened.ok, true, JSON.stringify(page.opened));
  assert.equal(page.project_title, page.opened.value.project.title);
  assert.deepEqual(page.unknown, { ok: false, error: 'Command no_such_command not found' });
  // Without the invoke key the shell drops the message: the web view settles
  // it with nothing, never with the command's reply.
  assert.deepEqual(page.without_key, { ok: true });
  assert.deepEqual(page.refused, { ok: false, error: 'Command window.maximise not allowed by ACL' });
  // Granted window operations answer; the backdrop stays opaque here.
  assert.deepEqual(page.size, { ok: true, value: { width: 1280, height: 820 } });
  assert.deepEqual(page.maximised, { ok: true, value: false });
  assert.deepEqual(page.vibrancy, { ok: true, value: { applied: 'none', reason: 'unsupported' } });
  // The security policy: no inline script, no web fetch; the project-file
  // scheme answered with the picture.
  assert.equal(page.inline_script_ran, false);
  assert.equal(page.web_fetch.ok, false);
  assert.deepEqual(page.asset_fetch, { ok: true, value: 200 });
  assert.deepEqual(r.assets, [{ path: 'pic%2Fa.png', status: 200 }]);
  // No loopback address, whatever its name, is the page's to fetch.
  assert.deepEqual(page.fetches.map((f) => [f.url, f.ok, f.refused_by_policy]), loopback.map((url) => [url, false, true]));
  assert.deepEqual(server.hits, []);

  // Events reach the page: a file changed outside the program arrives as
  // the folder watcher's event, sent from its thread into the page.
  const { book } = project;
  fs.writeFileSync(path.join(book, 'manuscript', 'outside.md'), '---\ntitle: Outside\n---\nWritten elsewhere.\n');
  await waitFor(() => fs.existsSync(first.file('events'))
    && fs.readFileSync(first.file('events'), 'utf8').includes('zazuv://external-change'), 'the external-change event', 20000);

  // A second start, with arguments, hands over to the running window and
  // ends at once.
  const second = new Desktop({ home, args: ['--new-window', '/elsewhere'], smoke: false });
  assert.equal(await second.exit, 0);
  await waitFor(() => fs.existsSync(first.file('presented')), 'the first window to be presented', 20000);
  assert.equal(first.exited, false);

  assert.equal(await first.quit(), 0);
  const state = JSON.parse(fs.readFileSync(path.join(configDir(home), '.window-state.json'), 'utf8'));
  assert.equal(state.main.width, 1280);
  assert.equal(state.main.height, 820);
});

test('two instances of one profile run side by side with their own window state', async () => {
  const work = scratch();
  const home = path.join(work, 'home');
  // One runs the page's self-test with more project-file requests than the
  // hook's record keeps; the other starts as a writer's would, without it.
  const pictures = Array.from({ length: 70 }, (_, i) => `zazuv-asset://localhost/n%2F${i}.png`);
  const a = new Desktop({ home, profile: 'writer-2', probes: { fetch: pictures } });
  const b = new Desktop({ home, profile: 'writer-2' });
  const [ra, rb] = await Promise.all([a.report(), b.report()]);
  assert.deepEqual(ra.page.capabilities, { ok: true, value: { sync: false } });
  assert.deepEqual(rb.page.capabilities, { ok: true, value: { sync: false } });
  // No project open: the page's asset fetches are answered 404, and the
  // record keeps the latest 64.
  assert.deepEqual(ra.assets, pictures.slice(-64).map((p) => ({ path: p.split('/').pop(), status: 404 })));
  // Without the hook's probes no self-test call is made and nothing is
  // warned.
  for (const key of ['refused', 'unknown', 'without_key', 'web_fetch', 'asset_fetch', 'round_trip_ms']) {
    assert.ok(key in ra.page, key);
    assert.ok(!(key in rb.page), key);
  }
  assert.deepEqual(rb.assets, []);
  await sleep(200);
  assert.equal(a.exited || b.exited, false, 'both instances still run');
  assert.deepEqual(await Promise.all([a.quit(), b.quit()]), [0, 0]);
  // Both instances open the web view's store of HTTPS-only hosts, one
  // database in the profile's folder; the second's first query can meet the
  // first's lock, which the network library warns of and gets past (the
  // window itself reaches no such host). Everything else is the program's.
  const hstsStore = /libsoup-WARNING \*\*: [\d:.]+: Failed to execute query: (database is locked|no such table: soup_hsts_policies)/;
  const warned = b.stderr.split('\n').filter((line) => !hstsStore.test(line)).join('\n');
  assert.doesNotMatch(warned, /\[zazuv\]|CRITICAL|WARNING/, 'a start without the self-test warns of nothing');
  const dir = configDir(home, 'writer-2');
  assert.ok(fs.existsSync(path.join(dir, '.window-state-writer-2.json')));
  assert.ok(!fs.existsSync(path.join(configDir(home), '.window-state.json')));
  // The web view keeps its data in the profile's own local folder.
  assert.ok(fs.existsSync(path.join(home, '.local', 'share', 'org.zazuv.desktop', 'profiles', 'writer-2')));
});

// Every way the window ends leaves the program's orderly exit: the window's
// state saved as it was shown, the open project's close checkpoint made,
// and no complaint from GTK about a widget gone before its last use. The
// window restores a size of its own first, which the saved state must
// hold again.
const call = (name, args = {}) => ({ name, args });
const closeWays = [
  // What the window manager sends for its close button and Alt+F4.
  { way: 'a close request from the window system', calls: [call('shell.test_input', { kind: 'delete' })] },
  { way: 'window.close', calls: [call('window.close')] },
  { way: 'window.destroy', calls: [call('window.destroy')] },
  {
    way: 'the menu bar\'s close item, by its accelerator',
    calls: [
      call('menu.new', { items: [{ kind: 'Submenu', text: 'File', items: [{ kind: 'Predefined', item: 'close_window' }] }] }),
      call('menu.set_accelerator', { rid: 3, accelerator: 'Ctrl+W' }),
      call('menu.set_as_window_menu', { rid: 1 }),
      call('shell.test_input', { kind: 'key', accelerator: '<Control>w' }),
    ],
  },
  { way: 'SIGTERM', calls: [], signal: 'SIGTERM' },
];

for (const { way, calls, signal } of closeWays) {
  test(`closing the window by ${way} saves its state and closes the project`, async () => {
    const { home, book } = homeWithProject();
    fs.writeFileSync(path.join(configDir(home), '.window-state.json'),
      JSON.stringify({ main: { width: 1000, height: 700, x: 40, y: 30, visible: true } }));
    const d = new Desktop({ home, calls });
    if (signal) {
      await d.answers();
      d.child.kill(signal);
    }
    await waitFor(() => d.exited, 'zazuv to end').catch((e) => assert.fail(`${e.message}:\n${d.stderr}`));
    assert.equal(await d.exit, 0, d.stderr);
    assert.doesNotMatch(d.stderr, /CRITICAL|Gtk-WARNING|GLib-GObject/, d.stderr);
    const state = JSON.parse(fs.readFileSync(path.join(configDir(home), '.window-state.json'), 'utf8'));
    assert.deepEqual([state.main.width, state.main.height, state.main.x, state.main.y, state.main.visible], [1000, 700, 40, 30, true]);
    const log = execFileSync('git', ['-C', book, 'log', '--format=%s'], { encoding: 'utf8' });
    assert.match(log, /^Checkpoint \(close\)$/m);
  });
}
