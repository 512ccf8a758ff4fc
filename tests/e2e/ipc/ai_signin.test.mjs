// Browser sign-ins through zazuv-ipc with a fake xdg-open first on PATH
// that never comes back: however many wait at once, the rest of the
// program goes on answering and each one can be cancelled; what the
// browser prints never reaches the reply lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Ipc, scratch } from './ipc.mjs';
import { startServer, writeTestSettings } from './fakes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('waiting sign-ins hold up no other command, and each cancel reaches its own', async () => {
  const dir = scratch('zazuv-ai-signin-');
  const fake = await startServer({ handler: (req, res) => { res.writeHead(404); res.end(); } });
  const log = path.join(dir, 'browser-log');
  const ipc = Ipc.start({
    env: {
      PATH: `${path.join(here, 'fake-browser')}:${process.env.PATH}`,
      FAKE_BROWSER_MODE: 'ignore',
      FAKE_BROWSER_LOG: log,
      ZAZUV_TEST_SETTINGS: writeTestSettings(path.join(dir, 'settings.json'), { openrouter: fake.url('') }),
    },
  });
  // More sign-ins than the machine has cores (the size of the program's
  // pool for short blocking work), all waiting for a browser that never
  // comes back.
  const count = Math.max(2, os.cpus().length, os.availableParallelism()) + 2;
  const waiting = [];
  for (let job = 1; job <= count; job++) waiting.push(ipc.sendTagged('ai_signin', { provider: 'openrouter', job }, `s${job}`));
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').length : 0);
  for (let i = 0; i < 400 && opened() < count; i++) await new Promise((r) => setTimeout(r, 25));
  assert.equal(opened(), count, 'every sign-in opened its page');

  // Other commands still answer while they wait.
  const overview = await ipc.sendTagged('ai_overview', {}, 'o', 10000);
  assert.equal(overview.ok.providers.length, 7);

  // Cancelling one ends that one only, at once.
  assert.deepEqual(await ipc.sendTagged('ai_signin_cancel', { job: 2 }, 'c2', 10000), { tag: 'c2', ok: null });
  assert.deepEqual((await waiting[1]).ok, { kind: 'failed', failure: 'cancelled', detail: null });
  const still = await Promise.race([waiting[0].then(() => 'ended'), new Promise((r) => setTimeout(() => r('waiting'), 300))]);
  assert.equal(still, 'waiting');
  for (let job = 1; job <= count; job++) {
    if (job === 2) continue;
    assert.deepEqual(await ipc.sendTagged('ai_signin_cancel', { job }, `c${job}`, 10000), { tag: `c${job}`, ok: null });
  }
  for (const w of waiting) assert.equal((await w).ok.failure, 'cancelled');
  assert.equal(await ipc.close(), 0);
  await fake.close();
});

test('what the browser writes to its output never reaches the reply lines', async () => {
  const dir = scratch('zazuv-ai-signin-');
  const ipc = Ipc.start({
    env: {
      PATH: `${path.join(here, 'fake-browser')}:${process.env.PATH}`,
      FAKE_BROWSER_MODE: 'fail',
      FAKE_BROWSER_STDOUT: 'Opening in existing browser session.',
      ZAZUV_TEST_SETTINGS: writeTestSettings(path.join(dir, 'settings.json'), { openrouter: 'http://127.0.0.1:9' }),
    },
  });
  assert.deepEqual(await ipc.ok('ai_signin', { provider: 'openrouter', job: 1 }), {
    kind: 'failed',
    failure: 'unavailable',
    detail: 'no browser',
  });
  assert.equal((await ipc.ok('ai_overview')).providers.length, 7);
  assert.equal(await ipc.close(), 0);
  assert.ok(ipc.lines.every((l) => typeof l === 'object' && l !== null));
});
