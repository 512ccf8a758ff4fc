// The desktop program arms the crash log in its set-up: a crash after the
// window is up leaves one line in the profile's crash.log, and the program
// still dies of it; a set-up that fails leaves its line too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Desktop, EXE, configDir, scratch, waitFor } from './desktop.mjs';

test('a crash of zazuv leaves its line in the profile crash.log', async () => {
  const home = scratch();
  const app = new Desktop({ home, profile: 'crash1' });
  await app.report();
  app.child.kill('SIGSEGV');
  const status = await app.exit;
  assert.notEqual(status, 0);
  const log = path.join(configDir(home, 'crash1'), 'crash.log');
  await waitFor(() => fs.existsSync(log), 'crash.log');
  assert.match(fs.readFileSync(log, 'utf8'), /^ts=\d+ version=0\.1\.0-beta\.1 at=<unknown>:0:0 kind=other\n$/);
});

test('a failed set-up ends zazuv with its message and leaves its line in crash.log', async () => {
  // With a profile and no data folder (HOME unset, only XDG_CONFIG_HOME
  // given) the set-up cannot place the web view's data: it fails after the
  // crash log was armed in the configuration folder.
  const config = path.join(scratch(), 'config');
  const env = { ...process.env, XDG_CONFIG_HOME: config, ZAZUV_PROFILE: 'setup1' };
  for (const name of ['HOME', 'XDG_DATA_HOME', 'ZAZUV_TEST_SMOKE']) delete env[name];
  const child = spawn(EXE, [], { stdio: ['ignore', 'ignore', 'pipe'], env });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const status = await new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  assert.equal(status, 1, stderr);
  // Standard error may still deliver after the exit.
  const message = /error while running the Zazuv set-up: the local application data folder is unknown: HOME is not set/;
  await waitFor(() => message.test(stderr), 'the set-up message', 10000).catch(() => {});
  assert.match(stderr, message);
  const log = path.join(config, 'org.zazuv.desktop', 'profiles', 'setup1', 'crash.log');
  assert.match(fs.readFileSync(log, 'utf8'),
    /^ts=\d+ version=0\.1\.0-beta\.1 at=src\/desktop\/gtk\/program\.cpp:\d+:\d+ kind=unwrap_err\n$/);
});
