import { test } from 'node:test';
import assert from 'node:assert/strict';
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

test('the window shows the interface, answers its page and hands a second start over', async () => {
  const project = homeWithProject();
  const { home } = project;
  const first = new Desktop({ home });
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
  const a = new Desktop({ home, profile: 'writer-2' });
  const b = new Desktop({ home, profile: 'writer-2' });
  const [ra, rb] = await Promise.all([a.report(), b.report()]);
  assert.deepEqual(ra.page.capabilities, { ok: true, value: { sync: false } });
  assert.deepEqual(rb.page.capabilities, { ok: true, value: { sync: false } });
  // No project open: the page's asset fetch is answered 404.
  assert.deepEqual(ra.assets, [{ path: 'pic%2Fa.png', status: 404 }]);
  await sleep(200);
  assert.equal(a.exited || b.exited, false, 'both instances still run');
  assert.deepEqual(await Promise.all([a.quit(), b.quit()]), [0, 0]);
  const dir = configDir(home, 'writer-2');
  assert.ok(fs.existsSync(path.join(dir, '.window-state-writer-2.json')));
  assert.ok(!fs.existsSync(path.join(configDir(home), '.window-state.json')));
  // The web view keeps its data in the profile's own local folder.
  assert.ok(fs.existsSync(path.join(home, '.local', 'share', 'org.zazuv.desktop', 'profiles', 'writer-2')));
});
